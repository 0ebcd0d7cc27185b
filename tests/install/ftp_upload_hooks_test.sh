#!/usr/bin/env bash
# krondell-ftp run as FTP servers run their upload hooks: pure-uploadscript
# (the program with the upload's absolute path as its one argument, in /,
# the UPLOAD_* variables set, standard input, output and error on the null
# device, one upload at a time, the status not looked at) and ProFTPD's
# ExecOnCommand STOR (the line's words, %f the upload's full path, the
# status logged). Clean uploads stay and are logged, infected and encrypted
# ones leave the board, damaged ones stay for a retry (or leave with
# KRONDELL_REJECT=unchecked), one outside the watched folders is said in
# the sysop's log; beside the watch service, each upload is checked once.
source "$(dirname "$0")/install_support.sh"
need_programs zip

install_into "$tmp/root"
make_board "$tmp/bbs" wwiv5
board="$tmp/bbs"
uploads="$board/files/uploads"
records="$board/gfiles/SCANNED/KRONDELL.JSONL"
quarantine="$board/gfiles/SCANNED/QUARANT"
hook="$tmp/root/usr/bin/krondell-ftp"
config="$tmp/krondell-watch"
cat >"$config" <<EOF
KRONDELL_HOME=$board/home
KRONDELL_SCRATCH=$board/work
KRONDELL_CHAIN=$board/bbs
KRONDELL_SETTLE_MS=300
TMPDIR=$tmp/tmpdir
EOF
mkdir -p "$tmp/tmpdir" "$board/files/elsewhere"

# The documented lines, with this install's hook.
manual=$(sed 's/\\-/-/g' "$source_dir/docs/krondell-ftp.1")
pure_line=$(grep -m1 -o 'pure-uploadscript .* -r /usr/bin/krondell-ftp' <<<"$manual") || fail "no pure-uploadscript line"
proftpd_line=$(grep -m1 -o 'ExecOnCommand STOR /usr/bin/krondell-ftp %f' <<<"$manual") || fail "no ExecOnCommand line"
for line in "$pure_line" "$proftpd_line"; do
  grep -qF "$line" "$source_dir/README.md" || fail "README lacks: $line"
done
program=${pure_line##* -r }
[ "$program" = /usr/bin/krondell-ftp ] || fail "pure-uploadscript runs $program"
program=$hook

# pure-uploadscript's run() for one upload.
pure_uploadscript() {
  local path=$1
  (
    trap '' PIPE
    cd / && exec "${clean_env[@]}" KRONDELL_WATCH_CONFIG="$config" UPLOAD_SIZE="$(stat -c %s "$path")" \
      UPLOAD_PERMS=644 UPLOAD_UID="$(id -u)" UPLOAD_GID="$(id -g)" UPLOAD_USER="$(id -un)" UPLOAD_VUSER=caller \
      "$program" "$path"
  ) </dev/null >/dev/null 2>&1 || true
}
# ProFTPD's mod_exec for a STOR that went through: the line's words, %f
# put in; the status goes to its log.
proftpd_stor() {
  local path=$1 words=() word
  read -ra words <<<"${proftpd_line#ExecOnCommand STOR }"
  for ((i = 0; i < ${#words[@]}; ++i)); do
    word=${words[i]}
    [ "$word" = /usr/bin/krondell-ftp ] && word=$hook
    words[i]=${word//%f/$path}
  done
  exec_status=0
  (cd "$board/files" && exec "${clean_env[@]}" KRONDELL_WATCH_CONFIG="$config" "${words[@]}") \
    </dev/null >>"$tmp/exec.log" 2>&1 || exec_status=$?
}
records_of() {
  [ -f "$records" ] || { echo 0; return; }
  grep -cF "\"host_path\":\"$1\"," "$records" || true
}
blocks_of() { tr -d '\r' <"$sysop_log" | grep -cxF "  Krondelle Scanned $(shown "${1%/*}")\\$(upper "${1##*/}")," || true; }

src="$tmp/src"
mkdir -p "$src"
cp "$uploads/clean.zip" "$uploads/eicar.zip" "$src/"
printf 'A clean text file, long enough for deflate to deflate it, deflate, deflate.\n' >"$src/README.TXT"
(cd "$src" && zip -q -P secret locked.zip README.TXT)
cp "$src/clean.zip" "$src/damaged.zip"
printf 'Z' | dd of="$src/damaged.zip" bs=1 seek=70 conv=notrunc 2>/dev/null

# upload  source  afterwards (kept, moved)  the block says
cases=(
  "ok.zip|clean.zip|kept|No viruses found"
  "bad.zip|eicar.zip|moved|Moved to $quarantine/bad.zip"
  "locked.zip|locked.zip|moved|Moved to $quarantine/locked.zip"
  "damaged.zip|damaged.zip|kept|Krondelle was unable to decompress"
)
for item in "${cases[@]}"; do
  IFS='|' read -r name source after said <<<"$item"
  cp "$src/$source" "$uploads/$name"
  pure_uploadscript "$uploads/$name"
  case $after in
    kept) [ -f "$uploads/$name" ] || fail "$name: left the board" ;;
    moved) [ ! -e "$uploads/$name" ] && [ -f "$quarantine/$name" ] || fail "$name: not moved to $quarantine" ;;
  esac
  tr -d '\r' <"$sysop_log" | grep -qF "$said" || { cat "$sysop_log"; fail "$name: the sysop's log lacks '$said'"; }
  [ "$(records_of "$uploads/$name")" -eq 1 ] || fail "$name: $(records_of "$uploads/$name") records"
done
grep -qxF "$(shown "$uploads")\\DAMAGED.ZIP" <(tr -d '\r' <"$board/gfiles/SCANNED/KRONDELL.ERR") ||
  fail "damaged.zip is not on the retry list"

# Told KRONDELL_REJECT=unchecked, an upload not checked leaves the board too.
echo KRONDELL_REJECT=unchecked >>"$config"
cp "$src/damaged.zip" "$uploads/damaged2.zip"
pure_uploadscript "$uploads/damaged2.zip"
[ ! -e "$uploads/damaged2.zip" ] && [ -f "$quarantine/damaged2.zip" ] || fail "KRONDELL_REJECT=unchecked: damaged2.zip stayed"
sed -i '/^KRONDELL_REJECT=/d' "$config"

# An upload outside the watched folders: nothing is checked, and the
# sysop's log says so, as the server's output goes nowhere.
cp "$src/eicar.zip" "$board/files/elsewhere/stray.zip"
pure_uploadscript "$board/files/elsewhere/stray.zip"
[ -f "$board/files/elsewhere/stray.zip" ] || fail "stray.zip was moved"
tr -d '\r' <"$sysop_log" | grep -A1 -xF "  $board/files/elsewhere/stray.zip is not in a watched folder" |
  grep -qxF "  nothing was checked" || { cat "$sysop_log"; fail "stray.zip: not said in the sysop's log"; }

# ProFTPD logs the status: the verdict's.
cp "$src/eicar.zip" "$uploads/pro.zip"
proftpd_stor "$uploads/pro.zip"
[ "$exec_status" -eq 1 ] || fail "ProFTPD's STOR of an infected upload: status $exec_status, expected 1"
[ -f "$quarantine/pro.zip" ] || fail "pro.zip: not moved"
cp "$src/clean.zip" "$uploads/pro2.zip"
proftpd_stor "$uploads/pro2.zip"
[ "$exec_status" -eq 0 ] || fail "ProFTPD's STOR of a clean upload: status $exec_status"

# Beside the watch service: each upload once, whichever comes first.
start_watch_service "$config" "$tmp/watch.out"
poll_until 60 "the watch did not start" grep -q "uploads waiting" "$tmp/watch.out"
for name in both1 both2 both3; do
  cp "$src/clean.zip" "$uploads/$name.zip"
  pure_uploadscript "$uploads/$name.zip"
done
cp "$src/eicar.zip" "$uploads/both4.zip"
pure_uploadscript "$uploads/both4.zip"
cp "$src/clean.zip" "$uploads/last.zip"
recorded() { [ "$(records_of "$1")" -ge 1 ]; }
poll_until 30 "last.zip was not checked" recorded "$uploads/last.zip"
for name in both1 both2 both3 both4; do
  [ "$(records_of "$uploads/$name.zip")" -eq 1 ] || fail "$name.zip: $(records_of "$uploads/$name.zip") records, not one"
  [ "$(blocks_of "$uploads/$name.zip")" -eq 1 ] || fail "$name.zip: $(blocks_of "$uploads/$name.zip") blocks"
done
stop_watch_service
[ "$watch_status" -eq 0 ] || fail "the watch ended with $watch_status"

# Without its settings the hook names what is missing, with status 2.
status=0
"${clean_env[@]}" KRONDELL_WATCH_CONFIG="$tmp/none" "$hook" "$uploads/ok.zip" 2>"$tmp/err" || status=$?
[ "$status" -eq 2 ] && grep -qF "krondell-ftp: $tmp/none: no such file" "$tmp/err" || fail "a missing config: status $status"
status=0
"${clean_env[@]}" KRONDELL_WATCH_CONFIG="$config" "$hook" 2>"$tmp/err" || status=$?
[ "$status" -eq 2 ] && grep -qF "usage: krondell-ftp UPLOAD" "$tmp/err" || fail "no upload: status $status"
echo "FTP hooks: pure-uploadscript and ProFTPD's ExecOnCommand, clean kept, infected moved, the rest said"
