#!/usr/bin/env bash
# The demo board (scripts/make-demo-board) worked off under Wine as WWIV 5
# on Windows would run it: chain.txt and DIRS.TXT with Windows paths and
# CR LF lines, each run started through krondell-upload.exe, the real
# Windows tools, SCAN.EXE scanning through a Linux clamd with the demo
# signature. Every upload is checked once and unpacked as on Linux (the
# LZH and the TGZ too), the EICAR ones found (one in an ARC inside a ZIP).
#   demo_board_under_wine_test.sh BUILD_FOLDER SOURCE_FOLDER WINE WINEPREFIX
set -euo pipefail
build=$1
source_dir=$2
wine=$3
prefix=$4
. "$source_dir/tests/windows/wine_support.sh"
need_demo_board_programs
mkdir "$tmp/db"
cp "$source_dir/tests/fixtures/signatures/krondell-demo.ndb" "$tmp/db/"
start_clamd "$tmp/db"

bash "$source_dir/scripts/make-demo-board" "$tmp/board" >/dev/null
board="$tmp/board"
# WWIV on Windows writes its files with CR LF and Windows paths.
crlf() { sed 's/\r$//; s/$/\r/'; }
sed "17s|.*|$(windows "$board/gfiles" | sed 's/\\/\\\\/g')|" "$board/bbs/chain.txt" | crlf > "$board/bbs/chain.new"
mv "$board/bbs/chain.new" "$board/bbs/chain.txt"
printf '%s\n%s\n' "$(windows "$board/files/uploads")" "$(windows "$board/files/shareware")" | crlf > "$board/home/DIRS.TXT"

run() {
  KRONDELL_CLAMD="127.0.0.1:$clamd_port" KRONDELL_TOOLS="$(windows "$build/dos")" \
    on_wine "$build/krondell-upload.exe" "$(windows "$board/home")" "$(windows "$board/work")" \
            "$(windows "$board/bbs/chain.txt")"
}
# Eleven runs check each of the eleven uploads once.
for run in $(seq 1 11); do
  out=$(run)
  [ -z "$(ls -A "$board/work")" ] || fail "run $run left files in the scratch folder"
  case "$out" in *"No Compressed files found to scan"*) fail "run $run found nothing to check" ;; esac
done

log="$board/gfiles/inst-001.log"  # line 19 of the demo board's chain.txt
[ -f "$log" ] || fail "no sysop's log in gfiles"
up=$(windows "$board/files/uploads" | tr a-z A-Z)
sw=$(windows "$board/files/shareware" | tr a-z A-Z)
expect_block() {
  local path=$1 first=$2 then=${3:-}
  [ "$(tr -d '\r' < "$log" | grep -c -F "$path")" -eq 1 ] || fail "$path: not reported exactly once"
  tr -d '\r' < "$log" | grep -A1 -F -x "$first $path${then:+,}" | grep -qF "${then:-$path}" ||
    fail "$path: expected '$first' ${then:+followed by $then}"
}
scanned="  Krondelle Scanned"
expect_block "$up\\CLEAN.ZIP" "$scanned" "No viruses found"
expect_block "$up\\EICAR.ZIP" "$scanned" "POSSIBLE VIRUS !!"
expect_block "$up\\NESTED.ZIP" "$scanned" "POSSIBLE VIRUS !!"
expect_block "$sw\\FILES.ARC" "$scanned" "No viruses found"
expect_block "$sw\\PACK.EXE" "$scanned" "No viruses found"
expect_block "$sw\\HELLO.COM" "$scanned" "No viruses found"
expect_block "$up\\OLDGAME.ARJ" "$scanned" "No viruses found"
expect_block "$sw\\NOTES.TXT" "$scanned" "No viruses found"
# ClamAV reads 7Z itself and finds the test file there.
expect_block "$up\\TOOLS.7Z" "$scanned" "POSSIBLE VIRUS !!"
expect_block "$up\\GAMES.LZH" "$scanned" "No viruses found"
expect_block "$sw\\SOURCE.TGZ" "$scanned" "No viruses found"
report="$board/gfiles/SCANNED/SCANNED.TXT"
grep -q "DEEP.COM: Krondell.Test.EICAR" "$report" || fail "the ARC inside NESTED.ZIP was not unpacked and scanned"
[ "$(tr -d '\r' < "$board/gfiles/SCANNED/KRONDELL.001" | grep -c .)" -eq 11 ] || fail "the checked-files log must hold the 11 uploads"
echo "PASS"
