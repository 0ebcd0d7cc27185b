#!/usr/bin/env bash
# krondell --backlog works off the demo board in one process: the title box
# once, every upload checked once, a progress line after each check and a
# summary; a second backlog finds nothing to do.
set -euo pipefail
krondell=$1
source_dir=$2
. "$source_dir/tests/support/demo_board.sh"
need_programs python3
use_demo_board wwiv5

out=$("$krondell" --backlog "$board/work" "$board/bbs")
[ "$(grep -c 'KRONDELLE' <<<"$out")" -eq 1 ] || fail "the title box must be drawn once"
grep -q "^Backlog: 11 checked, 3 found, 0 not checked, in " <<<"$out" || { echo "$out" | tail -5; fail "no summary of 10 checks"; }
[ "$(grep -c '^\[[0-9]*/11\] ' <<<"$out")" -eq 11 ] || { echo "$out" | grep '^\['; fail "expected a progress line after each check"; }
[ "$(grep -c 'Krondelle Scanned' "$sysop_log")" -eq 11 ] || fail "each upload must be reported once"
[ -z "$(ls -A "$board/work")" ] || fail "the scratch folder was left with files"
again=$("$krondell" --backlog "$board/work" "$board/bbs")
grep -q "No Compressed files found to scan" <<<"$again" || fail "a second backlog must find nothing"
grep -q "^Backlog: 0 checked" <<<"$again" || fail "a second backlog must check nothing"
# A record of every check, one JSON object a line, read back by a JSON parser.
jsonl="$board/gfiles/SCANNED/KRONDELL.JSONL"
[ "$(wc -l < "$jsonl")" -eq 11 ] || fail "KRONDELL.JSONL must hold a line for each of the 11 checks"
python3 - "$jsonl" <<'PY' || fail "KRONDELL.JSONL does not read back"
import json, sys
records = [json.loads(line) for line in open(sys.argv[1], encoding="utf-8")]
verdicts = sorted(r["verdict"] for r in records)
assert verdicts.count("virus") == 3 and verdicts.count("clean") == 8, verdicts
for r in records:
    assert len(r["sha256"]) == 64 and r["size"] > 0 and r["upload"] and r["host_path"].startswith("/"), r
nested = [r for r in records if r["upload"].endswith("NESTED.ZIP")][0]
assert nested["findings"], nested
PY
report=$("$krondell" --report "$board/bbs" 4)
grep -q "^checks: 4 (" <<<"$report" || { echo "$report"; fail "--report must sum up the last 4 checks"; }
[ "$(grep -c '^20[0-9][0-9]-' <<<"$report")" -eq 4 ] || { echo "$report"; fail "--report must list 4 checks"; }
echo "backlog: 11 uploads in one process"
