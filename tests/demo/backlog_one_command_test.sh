#!/usr/bin/env bash
# krondell --backlog works off the demo board in one process: the title box
# once, every upload checked once, a progress line after each check and a
# summary; a second backlog finds nothing to do.
set -euo pipefail
krondell=$1
source_dir=$2
. "$source_dir/tests/support/demo_board.sh"

out=$("$krondell" --backlog "$board/work" "$board/bbs")
[ "$(grep -c 'KRONDELLE' <<<"$out")" -eq 1 ] || fail "the title box must be drawn once"
grep -q "^Backlog: 10 checked, 3 found, 0 not checked, in " <<<"$out" || { echo "$out" | tail -5; fail "no summary of 10 checks"; }
[ "$(grep -c '^\[[0-9]*/10\] ' <<<"$out")" -eq 10 ] || { echo "$out" | grep '^\['; fail "expected a progress line after each check"; }
log="$board/gfiles/SYSOP.LOG"
[ "$(grep -c 'Krondelle Scanned' "$log")" -eq 10 ] || fail "each upload must be reported once"
[ -z "$(ls -A "$board/work")" ] || fail "the scratch folder was left with files"
again=$("$krondell" --backlog "$board/work" "$board/bbs")
grep -q "No Compressed files found to scan" <<<"$again" || fail "a second backlog must find nothing"
grep -q "^Backlog: 0 checked" <<<"$again" || fail "a second backlog must check nothing"
echo "backlog: 10 uploads in one process"
