#!/usr/bin/env bash
# The demo board worked off with the real tools: every upload checked once,
# whatever its kind, the EICAR uploads found (one of them in an ARC inside a
# ZIP, which only our unpacking reaches), the clean ones clean, then nothing
# left to do.
set -euo pipefail
krondell=$1
source_dir=$2
. "$source_dir/tests/support/demo_board.sh"

runs=0
while :; do
  runs=$((runs + 1))
  [ $runs -le 15 ] || fail "the backlog was not worked off in 15 runs"
  out=$("$krondell" "$board/work" "$board/bbs")
  [ -z "$(ls -A "$board/work")" ] || fail "run $runs left files in the scratch folder"
  case "$out" in *"No Compressed files found to scan"*) break ;; esac
done
[ $runs -eq 12 ] || fail "expected 11 checks and a run with nothing to do, got $runs runs"

log="$board/gfiles/sysop.log"
[ -f "$log" ] || fail "no sysop's log in gfiles"
upper() { printf '%s' "$1" | tr a-z A-Z; }
up=$(upper "$board/files/uploads")
sw=$(upper "$board/files/shareware")
expect_block() {
  local path=$1 result=$2
  tr -d '\r' < "$log" | grep -A1 -F -x "  Krondelle Scanned $path," | grep -qF "$result" ||
    fail "$path: expected a Scanned line followed by $result"
}
expect_block "$up\\CLEAN.ZIP" "No viruses found"
expect_block "$up\\EICAR.ZIP" "POSSIBLE VIRUS !!"
expect_block "$up\\NESTED.ZIP" "POSSIBLE VIRUS !!"
expect_block "$sw\\FILES.ARC" "No viruses found"
expect_block "$sw\\PACK.EXE" "No viruses found"
expect_block "$sw\\HELLO.COM" "No viruses found"
expect_block "$up\\GAMES.LZH" "No viruses found"
expect_block "$up\\OLDGAME.ARJ" "No viruses found"
expect_block "$up\\TOOLS.7Z" "POSSIBLE VIRUS !!"
expect_block "$sw\\SOURCE.TGZ" "No viruses found"
expect_block "$sw\\NOTES.TXT" "No viruses found"
[ "$(grep -c 'Krondelle Scanned' "$log")" -eq 11 ] || fail "each upload must be reported once"
report="$board/gfiles/SCANNED/SCANNED.TXT"
grep -q "EICAR" "$report" || fail "the report does not name the EICAR finding"
grep -q "DEEP.COM: Krondell.Test.EICAR" "$report" || fail "the ARC inside NESTED.ZIP was not unpacked and scanned"
[ "$(tr -d '\r' < "$board/gfiles/SCANNED/KRONDELL.001" | grep -c .)" -eq 11 ] || fail "the checked-files log must hold the 11 uploads"
echo "demo backlog: $runs runs, 11 uploads checked"
