#!/usr/bin/env bash
# The watch service killed (SIGKILL to krondell and every program it runs,
# as a crash or a power cut stops them) at random points: at its start,
# while a check is under way, and after a few checks, with uploads coming
# while it runs and while it is down. After every kill the checked-files
# log lists no upload twice and the records end in a whole line; once it
# has run on without kills, nothing is missed and nothing done twice: each
# clean upload is logged once with one record, each infected one is in
# quarantine once (and off the board) with at most one record, nothing is
# left half moved, to retry, or in the scratch folder.
#   watch_kill_test.sh BUILD SOURCE CMAKE CPACK   (KRONDELL_TEST_SEED, KRONDELL_TEST_ROUNDS)
source "$(dirname "$0")/install_support.sh"

seed=${KRONDELL_TEST_SEED:-$((RANDOM * 32768 + RANDOM))}
rounds=${KRONDELL_TEST_ROUNDS:-24}
RANDOM=$seed
echo "seed $seed, $rounds rounds"

install_into "$tmp/root"
make_board "$tmp/bbs" wwiv5
board="$tmp/bbs"
folders=("$board/files/uploads" "$board/files/shareware")
records="$board/gfiles/SCANNED/KRONDELL.JSONL"
checked_log="$board/gfiles/SCANNED/KRONDELL.001"
quarantine="$board/gfiles/SCANNED/QUARANT"
scratch="$board/work"
src="$tmp/src"
mkdir -p "$src" "$tmp/tmpdir"
cp "${folders[0]}/clean.zip" "${folders[0]}/eicar.zip" "${folders[0]}/nested.zip" "$src/"
defaults="$tmp/krondell-watch"
cat >"$defaults" <<EOF
KRONDELL_HOME=$board/home
KRONDELL_SCRATCH=$scratch
KRONDELL_CHAIN=$board/bbs
KRONDELL_SETTLE_MS=200
TMPDIR=$tmp/tmpdir
EOF
# The demo board's own uploads, by what they hold.
for name in clean.zip games.lzh oldgame.arj; do echo "${folders[0]}/$name clean"; done >"$tmp/expected"
for name in eicar.zip nested.zip tools.7z; do echo "${folders[0]}/$name infected"; done >>"$tmp/expected"
for name in files.arc hello.com notes.txt pack.exe source.tgz; do echo "${folders[1]}/$name clean"; done >>"$tmp/expected"

fail_seeded() { fail "(seed $seed, round $round) $*"; }
record_count() {
  [ -f "$records" ] || { echo 0; return; }
  wc -l <"$records"
}
uploads_made=0
# A few new uploads, of kinds drawn at random, in both folders.
add_uploads() {
  local count=$1 kind folder name
  for ((n = 0; n < count; ++n)); do
    uploads_made=$((uploads_made + 1))
    case $((RANDOM % 4)) in 0) kind=eicar ;; 1) kind=nested ;; *) kind=clean ;; esac
    folder=${folders[RANDOM % 2]}
    name="k$uploads_made.zip"
    cp "$src/$kind.zip" "$folder/$name"
    if [ "$kind" = clean ]; then echo "$folder/$name clean"; else echo "$folder/$name infected"; fi >>"$tmp/expected"
  done
}
check_under_way() { compgen -G "$scratch/_UPL*" >/dev/null; }

# What holds after any kill.
check_after_kill() {
  if [ -f "$checked_log" ]; then
    local twice
    twice=$(tr -d '\r' <"$checked_log" | { grep -v '^$' || true; } | sort | uniq -d | head -1)
    [ -z "$twice" ] || fail_seeded "KRONDELL.001 lists $twice twice"
  fi
  if [ -s "$records" ]; then
    [ "$(tail -c 1 "$records" | od -An -c | tr -d ' ')" = '\n' ] || fail_seeded "KRONDELL.JSONL ends in a partial line"
  fi
}

kills_at=(0 0 0)
for ((round = 1; round <= rounds; ++round)); do
  [ $((RANDOM % 2)) -eq 0 ] && add_uploads $((1 + RANDOM % 6))  # while it is down
  start_watch_service "$defaults" "$tmp/watch.$round"
  point=$((RANDOM % 3))
  # While it runs; always when a check is to be waited for.
  [ $((RANDOM % 2)) -eq 0 ] || [ "$point" -ne 0 ] && add_uploads $((2 + RANDOM % 5))
  case $point in
    0) ;;  # at once, starting
    1)
      for ((look = 0; look < 2000; ++look)); do
        check_under_way || watch_gone && break
        sleep 0.002
      done
      ;;
    2)
      wanted=$(($(record_count) + 1 + RANDOM % 3))
      for ((look = 0; look < 1000; ++look)); do
        [ "$(record_count)" -ge "$wanted" ] || watch_gone && break
        sleep 0.01
      done
      ;;
  esac
  kills_at[point]=$((kills_at[point] + 1))
  # The group, once the service's process has made it; before, the
  # process alone, which has started nothing yet.
  kill -KILL -- "-$watch_pid" 2>/dev/null || kill -KILL "$watch_pid" 2>/dev/null || true
  wait "$watch_pid" 2>/dev/null || true
  check_after_kill
done
echo "kills: ${kills_at[0]} at the start, ${kills_at[1]} during a check, ${kills_at[2]} after a few checks"

# Run on, unkilled, until every upload is where it belongs.
unsettled() {
  local path kind name
  while read -r path kind; do
    name=${path##*/}
    if [ "$kind" = clean ]; then
      tr -d '\r' <"$checked_log" 2>/dev/null | grep -qxF "$(shown "${path%/*}")\\$(upper "$name")" || echo "$path"
    else
      [ ! -e "$path" ] && [ -f "$quarantine/$name" ] || echo "$path"
    fi
  done <"$tmp/expected"
}
settled() { [ -z "$(unsettled | head -1)" ]; }
round=final
start_watch_service "$defaults" "$tmp/watch.final"
for ((look = 0; look < 1200; ++look)); do
  settled && break
  sleep 0.1
done
settled || fail_seeded "uploads missed: $(unsettled | head -3 | tr '\n' ' ')"
stop_watch_service
[ "$watch_status" -eq 0 ] || fail_seeded "the last watch ended with $watch_status"

while read -r path kind; do
  name=${path##*/}
  records_of=$(grep -cF "\"host_path\":\"$path\"," "$records" || true)
  if [ "$kind" = clean ]; then
    [ "$records_of" -eq 1 ] || fail_seeded "$path: $records_of records, not one"
    grep -F "\"host_path\":\"$path\"," "$records" | grep -qF '"verdict":"clean"' || fail_seeded "$path: not recorded clean"
    [ -f "$path" ] || fail_seeded "$path: a clean upload left the board"
  else
    [ "$records_of" -le 1 ] || fail_seeded "$path: $records_of records"
    [ ! -e "$quarantine/$name.1" ] || fail_seeded "$path: moved twice"
    grep -qF "$path" "$sysop_log" || grep -qF "$(upper "$name")" "$sysop_log" || fail_seeded "$path: the sysop's log never names it"
  fi
done <"$tmp/expected"
twice=$(tr -d '\r' <"$checked_log" | { grep -v '^$' || true; } | sort | uniq -d | head -1)
[ -z "$twice" ] || fail_seeded "KRONDELL.001 lists $twice twice"
[ -z "$(compgen -G "$quarantine/*.moving")" ] || fail_seeded "a move was left half done: $(ls "$quarantine")"
[ ! -s "$board/gfiles/SCANNED/KRONDELL.MOV" ] || fail_seeded "moves left on record: $(cat "$board/gfiles/SCANNED/KRONDELL.MOV")"
[ ! -s "$board/gfiles/SCANNED/KRONDELL.ERR" ] || fail_seeded "uploads left to retry: $(cat "$board/gfiles/SCANNED/KRONDELL.ERR")"
[ -z "$(ls -A "$scratch")" ] || fail_seeded "the scratch folder was left with files: $(ls -A "$scratch")"
rules=$(tr -d '\r' <"$sysop_log" | grep -c '^\[-=-=' || true)
[ $((rules % 2)) -eq 0 ] || fail_seeded "the sysop's log holds a partial block"
echo "watch killed $rounds times: $(wc -l <"$tmp/expected") uploads, none missed, none twice"
