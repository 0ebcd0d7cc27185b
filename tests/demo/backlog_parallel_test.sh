#!/usr/bin/env bash
# A backlog that checks several uploads at once leaves the board's records
# as single runs one after another leave them: the same blocks in the
# sysop's log in the same order, the same checked-files log byte for byte,
# the same records and findings in the same order, and its console shows
# each check's lines whole, before its progress line. For one check at a
# time, three, and more than there are uploads.
set -euo pipefail
krondell=$1
source_dir=$2
. "$source_dir/tests/support/demo_board.sh"
need_programs python3

# A demo board of its own in $tmp/NAME, with a few more uploads than the
# demo's so checks overtake each other.
make_board() {
  local name=$1 number kinds=(clean eicar nested)
  board="$tmp/$name"
  bash "$source_dir/scripts/make-demo-board" "$board" wwiv5 >/dev/null
  for ((number = 1; number <= 9; ++number)); do
    cp "$board/files/uploads/${kinds[number % 3]}.zip" "$board/files/uploads/$(printf 'more%02d.zip' "$number")"
  done
}

# What the board's records hold, with the board's folder taken out of the
# paths: the sysop's log, the log, each record's upload, verdict, findings
# (the demo's archives differ in their times, so not their bytes), the
# findings of the report (the scanned files in the part of the scratch
# folder their check had, as in the scratch folder).
records_of() {
  local name=$1 gfiles="$tmp/$1/gfiles"
  local upper dos
  upper=$(tr '[:lower:]' '[:upper:]' <<<"$tmp/$name")
  dos=$(tr '/' '\\' <<<"C:$upper" | sed 's/\\/\\\\/g')
  {
    echo "== sysop's log"
    tr -d '\r' < "$gfiles/$(sysop_log_name wwiv5)"
    echo "== checked-files log"
    cat "$gfiles/SCANNED/KRONDELL.001"
    echo "== records"
    python3 - "$gfiles/SCANNED/KRONDELL.JSONL" <<'PY'
import json, sys
for line in open(sys.argv[1], encoding="utf-8"):
    r = json.loads(line)
    print(r["upload"], r["verdict"], r["unpacked"], json.dumps(r["findings"], sort_keys=True))
PY
    echo "== findings"
    grep '^FOUND ' "$gfiles/SCANNED/SCANNED.TXT" || true
    echo "== left to retry"
    cat "$gfiles/SCANNED/KRONDELL.ERR" 2>/dev/null || true
  } | sed -e "s|$dos|BOARD|g" -e "s|$upper|BOARD|g" -e "s|$tmp/$name|board|g" -e 's|board/work\\_J[0-9]*\\|board/work/|' 
}

make_board single
cd "$board/home"
for ((runs = 1; ; ++runs)); do
  [ $runs -le 40 ] || fail "single runs did not work off the board"
  out=$("$krondell" "$board/work" "$board/bbs")
  case "$out" in *"No Compressed files found to scan"*) break ;; esac
done
records_of single > "$tmp/single.records"
uploads=$(tr -d '\r' < "$board/gfiles/SCANNED/KRONDELL.001" | grep -c .)

for jobs in 1 3 40; do
  make_board "jobs$jobs"
  cd "$board/home"
  out=$(KRONDELL_JOBS=$jobs "$krondell" --backlog "$board/work" "$board/bbs")
  grep -q "^Backlog: $uploads checked, " <<<"$out" || { tail -3 <<<"$out"; fail "$jobs at once: not $uploads checks"; }
  [ -z "$(ls -A "$board/work")" ] || fail "$jobs at once: the scratch folder holds $(ls -A "$board/work")"
  records_of "jobs$jobs" > "$tmp/jobs$jobs.records"
  diff "$tmp/single.records" "$tmp/jobs$jobs.records" >&2 || fail "$jobs at once: the records differ from single runs'"
  # Each check's unpacking and scan come before its own progress line:
  # the scan lines name the uploads, progress line k follows the k-th.
  printf '%s\n' "$out" > "$tmp/jobs$jobs.out"
  python3 - "$uploads" "$tmp/jobs$jobs.out" <<'PY' || fail "$jobs at once: a check's lines are not whole before its progress line"
import re, sys
lines = open(sys.argv[2], encoding="latin-1").read().splitlines()
progress = [i for i, line in enumerate(lines) if re.match(r"^\[\d+/\d+\] ", line)]
assert len(progress) == int(sys.argv[1]), len(progress)
start = 0
for k, end in enumerate(progress, 1):
    assert lines[end].startswith(f"[{k}/"), lines[end]
    scans = [line for line in lines[start:end] if line.startswith("SCAN ")]
    assert len(scans) == 1, (k, lines[start:end])
    start = end + 1
PY
  echo "$jobs at once: $uploads uploads, records as single runs leave them"
done
