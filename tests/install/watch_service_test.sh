#!/usr/bin/env bash
# The watch run as systemd runs krondell-watch.service: the unit's
# ExecStart with the folders of a defaults file, stopped by SIGTERM to
# krondell alone. It checks the backlog first, then every upload of a burst
# by several writers once each, each once it is complete (never one a
# writer still holds open, however long it pauses), an upload written anew
# under a name already checked, and after a restart those that came while
# it was down; SIGTERM and Ctrl-C end it after the check under way.
source "$(dirname "$0")/install_support.sh"

install_into "$tmp/root"
make_board "$tmp/bbs" wwiv5
board="$tmp/bbs"
uploads="$board/files/uploads"
shareware="$board/files/shareware"
records="$board/gfiles/SCANNED/KRONDELL.JSONL"
checked_log="$board/gfiles/SCANNED/KRONDELL.001"
quarantine="$board/gfiles/SCANNED/QUARANT"
src="$tmp/src"
mkdir -p "$src" "$tmp/tmpdir"
cp "$uploads/clean.zip" "$uploads/eicar.zip" "$uploads/nested.zip" "$src/"
defaults="$tmp/krondell-watch"
cat >"$defaults" <<EOF
# as /etc/default/krondell-watch
KRONDELL_HOME=$board/home
KRONDELL_SCRATCH=$board/work
KRONDELL_CHAIN=$board/bbs
KRONDELL_SETTLE_MS=300
TMPDIR=$tmp/tmpdir
EOF

# How many records name an upload, and the last one's verdict.
records_of() {
  [ -f "$records" ] || { echo 0; return; }
  grep -cF "\"host_path\":\"$1\"," "$records" || true
}
verdict_of() { grep -F "\"host_path\":\"$1\"," "$records" | tail -1 | sed -n 's/.*"verdict":"\([a-z-]*\)".*/\1/p'; }
record_count() {
  [ -f "$records" ] || { echo 0; return; }
  wc -l <"$records"
}
has_records() { [ "$(record_count)" -ge "$1" ]; }
is_recorded() { [ "$(records_of "$1")" -ge "${2:-1}" ]; }
logged() { tr -d '\r' <"$checked_log" | grep -cxF "$(shown "${1%/*}")\\$(upper "${1##*/}")" || true; }

# Writes an upload through one descriptor in three pieces, as a transfer
# comes in.
write_in_pieces() {
  local from=$1 to=$2 size third fd
  size=$(stat -c %s "$from")
  third=$((size / 3 + 1))
  exec {fd}>"$to"
  head -c "$third" "$from" >&"$fd"
  tail -c +$((third + 1)) "$from" | head -c "$third" >&"$fd"
  tail -c +$((2 * third + 1)) "$from" >&"$fd"
  exec {fd}>&-
}

# The backlog of the demo board first.
start_watch_service "$defaults" "$tmp/watch.out"
poll_until 60 "the backlog of 11 uploads was not checked" has_records 11
grep -q "Watching 2 folders, 11 uploads waiting" "$tmp/watch.out" || { cat "$tmp/watch.out"; fail "no first look said"; }

# A burst: four writers at once, twenty-five uploads each (bench/watch_bench.sh
# writes a thousand), in both folders; one
# in five written under a dot name beside and renamed in when whole.
kinds=(clean eicar nested clean clean)
writers=()
for writer in 1 2 3 4; do
  (
    for ((i = 1; i <= 25; ++i)); do
      kind=${kinds[i % 5]}
      folder=$uploads
      [ $((i % 2)) -eq 0 ] && folder=$shareware
      name="w${writer}u$i.zip"
      if [ $((i % 5)) -eq 3 ]; then
        write_in_pieces "$src/$kind.zip" "$folder/.in.$name"
        mv "$folder/.in.$name" "$folder/$name"
      else
        write_in_pieces "$src/$kind.zip" "$folder/$name"
      fi
      echo "$folder/$name $kind" >>"$tmp/burst.$writer"
    done
  ) &
  writers+=($!)
done
wait "${writers[@]}"
cat "$tmp"/burst.* >"$tmp/burst"
[ "$(wc -l <"$tmp/burst")" -eq 100 ] || fail "the writers wrote $(wc -l <"$tmp/burst") uploads"
poll_until 180 "the burst was not checked: $(record_count) records" has_records 111
while read -r path kind; do
  [ "$(records_of "$path")" -eq 1 ] || fail "$path: $(records_of "$path") records, not one"
  if [ "$kind" = clean ]; then
    [ "$(verdict_of "$path")" = clean ] || fail "$path: $(verdict_of "$path"), not clean"
    [ -f "$path" ] || fail "$path: a clean upload left the board"
    [ "$(logged "$path")" -eq 1 ] || fail "$path: in the checked-files log $(logged "$path") times"
  else
    [ "$(verdict_of "$path")" = virus ] || fail "$path: $(verdict_of "$path"), not virus"
    [ ! -e "$path" ] || fail "$path: an infected upload is still on the board"
    [ -f "$quarantine/${path##*/}" ] || fail "$path: not in $quarantine"
    [ ! -e "$quarantine/${path##*/}.1" ] || fail "$path: moved twice"
  fi
done <"$tmp/burst"
if grep -qF '/.in.' "$records"; then fail "a file under its transfer name was checked"; fi

# A writer that pauses far past the settle time holds its file open: it is
# not judged until closed, while uploads written after it are.
half=$(($(stat -c %s "$src/eicar.zip") / 2))
exec {slow}>"$uploads/slow.zip"
head -c "$half" "$src/eicar.zip" >&"$slow"
cp "$src/clean.zip" "$uploads/after1.zip"
poll_until 30 "after1.zip, written after the pause began, was not checked" is_recorded "$uploads/after1.zip"
[ "$(records_of "$uploads/slow.zip")" -eq 0 ] || fail "a file still being written was judged"
tail -c +$((half + 1)) "$src/eicar.zip" >&"$slow"
exec {slow}>&-
poll_until 30 "slow.zip was not checked once closed" is_recorded "$uploads/slow.zip"
[ "$(verdict_of "$uploads/slow.zip")" = virus ] || fail "slow.zip: $(verdict_of "$uploads/slow.zip")"
grep -F "\"host_path\":\"$uploads/slow.zip\"," "$records" | grep -qF "\"size\":$(stat -c %s "$src/eicar.zip")," ||
  fail "slow.zip was not judged whole"

# Written anew under a name checked clean: checked again, and moved. Opened
# and closed with nothing written: not checked again.
victim=$(awk '$2 == "clean" { print $1; exit }' "$tmp/burst")
same=$(awk '$2 == "clean" { n++ } $2 == "clean" && n == 2 { print $1; exit }' "$tmp/burst")
cp "$src/eicar.zip" "$victim"
: >>"$same"
cp "$src/clean.zip" "$uploads/after2.zip"
poll_until 30 "$victim, written anew, was not checked again" is_recorded "$victim" 2
poll_until 30 "after2.zip was not checked" is_recorded "$uploads/after2.zip"
[ "$(verdict_of "$victim")" = virus ] || fail "$victim written anew: $(verdict_of "$victim")"
[ ! -e "$victim" ] && [ -f "$quarantine/${victim##*/}" ] || fail "$victim written anew: not moved"
[ "$(logged "$victim")" -eq 0 ] || fail "$victim is still in the checked-files log"
[ "$(records_of "$same")" -eq 1 ] || fail "$same, unchanged, was checked again"

stop_watch_service
[ "$watch_status" -eq 0 ] || { tail -5 "$tmp/watch.out"; fail "the watch ended with $watch_status"; }
grep -q "Watch stopped, the check under way finished first" "$tmp/watch.out" || fail "no end said"

# Uploads that came while it was down are checked first, once each; none
# checked before is checked again.
before=$(record_count)
for name in down1 down2 down3; do cp "$src/clean.zip" "$shareware/$name.zip"; done
cp "$src/eicar.zip" "$uploads/down4.zip"
cp "$src/nested.zip" "$shareware/down5.zip"
start_watch_service "$defaults" "$tmp/watch2.out"
poll_until 60 "the uploads of the downtime were not checked" has_records $((before + 5))
grep -q "uploads waiting" "$tmp/watch2.out" || fail "no first look said"
cp "$src/clean.zip" "$uploads/after3.zip"
poll_until 30 "after3.zip was not checked" is_recorded "$uploads/after3.zip"
[ "$(record_count)" -eq $((before + 6)) ] || fail "the restart checked $(( $(record_count) - before )) uploads, not 6"
stop_watch_service
[ "$watch_status" -eq 0 ] || fail "the watch ended with $watch_status"

# A stop while a check is under way (a scanner made to wait) lets it finish:
# SIGTERM to krondell alone, as systemd sends it, and Ctrl-C at the
# terminal, which reaches the whole process group.
fakes="$tmp/fakes"
mkdir -p "$fakes"
cat >"$fakes/SCAN.EXE" <<EOF
#!/bin/sh
: >"$tmp/scanning"
while [ ! -e "$tmp/release" ]; do sleep 0.02; done
exec "$tmp/root/usr/lib/krondell/dos/SCAN.EXE" "\$@"
EOF
chmod +x "$fakes/SCAN.EXE"
cp "$defaults" "$tmp/krondell-watch.slow"
echo "PATH=$fakes:/usr/bin:/bin" >>"$tmp/krondell-watch.slow"
scanning() { [ -e "$tmp/scanning" ]; }
for how in TERM INT; do
  rm -f "$tmp/scanning" "$tmp/release"
  start_watch_service "$tmp/krondell-watch.slow" "$tmp/watch.$how"
  poll_until 30 "the watch did not start" grep -q "uploads waiting" "$tmp/watch.$how"
  cp "$src/eicar.zip" "$uploads/stop$how.zip"
  poll_until 30 "the check of stop$how.zip did not start" scanning
  if [ "$how" = TERM ]; then kill -TERM "$watch_pid"; else kill -INT -- "-$watch_pid"; fi
  # The scanner goes on only now: a record of the check shows it finished
  # after the stop was asked for.
  : >"$tmp/release"
  poll_until 60 "SIG$how: the watch did not end" watch_gone
  status=0
  wait "$watch_pid" || status=$?
  [ "$status" -eq 0 ] || { cat "$tmp/watch.$how"; fail "SIG$how: the watch ended with $status"; }
  [ "$(verdict_of "$uploads/stop$how.zip")" = virus ] || { cat "$tmp/watch.$how"; fail "SIG$how: the check under way did not finish"; }
  [ -f "$quarantine/stop$how.zip" ] || fail "SIG$how: the infected upload was not moved"
done
[ -z "$(ls -A "$board/work")" ] || fail "the scratch folder was left with files: $(ls -A "$board/work")"

# A look at the board that stops (DIRS.TXT gone) is said once, in the
# sysop's log too, and tried again until it goes through: the watch goes on.
mv "$board/home/DIRS.TXT" "$tmp/DIRS.TXT"
start_watch_service "$defaults" "$tmp/watch.nodirs"
poll_until 30 "the missing DIRS.TXT was not said" grep -q "Can't find DIRS.TXT" "$tmp/watch.nodirs"
mv "$tmp/DIRS.TXT" "$board/home/DIRS.TXT"
cp "$src/clean.zip" "$uploads/after4.zip"
poll_until 60 "after4.zip was not checked once DIRS.TXT was back" is_recorded "$uploads/after4.zip"
said=$(tr -d '\r' <"$sysop_log" | grep -c "^  Can't find DIRS.TXT$" || true)
[ "$said" -eq 1 ] || fail "the stop was said $said times in the sysop's log"
stop_watch_service
[ "$watch_status" -eq 0 ] || fail "the watch ended with $watch_status"
echo "watch service: the backlog, a burst of 100 by 4 writers, a paused writer, a rewrite and a restart, each once"
