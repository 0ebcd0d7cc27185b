#!/usr/bin/env bash
# Whole backlogs (three checks at once) under a file-size limit, as the
# single-run sweep does it (fulldisk_sweep.sh): RLIMIT_FSIZE through
# fsize_run, a write past it failing as on a full disk, the limit set at
# points across what a backlog writes. After each backlog:
#  - KRONDELL.001 holds whole CR LF lines, none twice, none an unlimited
#    backlog would not write; without "Error writing" it holds them all
#    but those listed for retry (a check the limit cut short);
#  - the sysop's log holds whole blocks only, and every upload the log
#    lists has its block there;
#  - no upload that holds a virus reads as clean;
#  - KRONDELL.JSONL ends in a whole line; the scratch folder is empty.
#
#   fulldisk_backlog_sweep.sh KRONDELL FSIZE_RUN SOURCE_DIR [STEP]
set -euo pipefail
krondell=$(realpath "$1")
fsize_run=$(realpath "$2")
source_dir=$(realpath "$3")
step=${4:-256}
. "$source_dir/tests/support/needs.sh"
need_demo_board_programs
need_programs python3
export KRONDELL_SIGNATURES="$source_dir/tests/fixtures/signatures/krondell-demo.ndb"
export KRONDELL_TOOLS="$(dirname "$krondell")/dos"
export KRONDELL_JOBS=3
unset KRONDELL_DRIVES COMSPEC || true
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The demo board with relative paths, so a copy of it runs anywhere, and
# more uploads, so checks overlap.
seed="$tmp/seed"
bash "$source_dir/scripts/make-demo-board" "$seed" >/dev/null
sed -i '17s|.*|../gfiles|' "$seed/bbs/chain.txt"
printf '../files/uploads\n../files/shareware\n' > "$seed/home/DIRS.TXT"
kinds=(clean eicar nested)
for ((number = 1; number <= 6; ++number)); do
  cp "$seed/files/uploads/${kinds[number % 3]}.zip" "$seed/files/uploads/$(printf 'more%02d.zip' "$number")"
done

# Its output through a pipe: the limit would cut a file it wrote to.
run_backlog() {  # BOARD OUT [LIMIT]
  local prefix=()
  [ -n "${3:-}" ] && prefix=("$fsize_run" "$3")
  (cd "$1/home" && "${prefix[@]}" "$krondell" --backlog ../work ../bbs) 2>&1 | cat > "$2"
  return "${PIPESTATUS[0]}"
}

reference="$tmp/reference"
cp -a "$seed" "$reference"
run_backlog "$reference" "$tmp/reference.out"
grep -q "^Backlog: 17 checked" "$tmp/reference.out" || { tail -5 "$tmp/reference.out"; echo "FAIL: the unlimited backlog"; exit 1; }
largest=$(find "$reference" -type f -newer "$seed/home/DIRS.TXT" -printf '%s\n' | sort -n | tail -1)

failures=0 points=0
for ((limit = 0; limit <= largest + step; limit += step)); do
  board="$tmp/point"
  rm -rf "$board"
  cp -a "$seed" "$board"
  status=0
  run_backlog "$board" "$tmp/point.out" "$limit" || status=$?
  points=$((points + 1))
  if ! python3 - "$reference" "$board" "$tmp/point.out" "$status" <<'PY'; then
import os, re, sys
reference, board, out_path, status = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
problems = []
out = open(out_path, encoding="latin-1").read()
said_error = re.search(r"Error writing \S", out) is not None

def read(path):
    try:
        return open(path, "rb").read()
    except FileNotFoundError:
        return b""

def log_lines(root):
    data = read(os.path.join(root, "gfiles/SCANNED/KRONDELL.001"))
    return data, [line for line in data.decode("latin-1").split("\r\n") if line]

def blocks(root):
    text = read(os.path.join(root, "gfiles/inst-001.log")).decode("latin-1").replace("\r", "")
    return text, [b for b in text.split("\n\n") if b.strip()]

def verdicts(block_list):
    found = {}
    for block in block_list:
        m = re.search(r"Krondelle Scanned (.*),\n(.*)", block)
        if m:
            found[m.group(1)] = "clean" if "No viruses found" in m.group(2) else "virus"
    return found

ref_data, ref_lines = log_lines(reference)
got_data, got_lines = log_lines(board)
if status != 0:
    problems.append(f"the backlog ended with status {status}")
if got_data and not got_data.endswith(b"\r\n"):
    problems.append("KRONDELL.001 ends in a partial line")
if len(set(got_lines)) != len(got_lines):
    problems.append("KRONDELL.001 lists a line twice")
if not set(got_lines) <= set(ref_lines):
    problems.append(f"KRONDELL.001 holds a line from nowhere: {sorted(set(got_lines) - set(ref_lines))[:1]}")
# A check the limit made incomplete (an unpacker's write, or the backlog's
# clamd's own log, cut short) is retried: the upload is on the retry list.
retry = {line.upper() for line in read(os.path.join(board, "gfiles/SCANNED/KRONDELL.ERR")).decode("latin-1").split("\r\n") if line}
missing = [line for line in ref_lines if line not in got_lines and line.upper() not in retry]
if not said_error and missing:
    problems.append(f"KRONDELL.001 lacks {missing[:1]}, not listed for retry, and no error was shown")
text, got_blocks = blocks(board)
rule = "[-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=]"
for block in got_blocks:
    rows = block.strip("\n").split("\n")
    if len(rows) < 3 or rows[0] != rule or rows[-1] != rule or sum(r == rule for r in rows) != 2:
        problems.append(f"the sysop's log holds a partial block: {rows[:2]}")
        break
if text and not text.endswith("\n"):
    problems.append("the sysop's log ends in a partial line")
_, ref_blocks = blocks(reference)
ref_verdicts, got_verdicts = verdicts(ref_blocks), verdicts(got_blocks)
for upload, verdict in got_verdicts.items():
    if verdict == "clean" and ref_verdicts.get(upload) == "virus":
        problems.append(f"{upload}, infected, reads as clean")
for line in got_lines:
    if line.upper() not in {u.upper() for u in got_verdicts}:
        problems.append(f"{line} is recorded with no block in the sysop's log")
        break
jsonl = read(os.path.join(board, "gfiles/SCANNED/KRONDELL.JSONL"))
if jsonl and not jsonl.endswith(b"\n"):
    problems.append("KRONDELL.JSONL ends in a partial line")
if os.listdir(os.path.join(board, "work")):
    problems.append(f"the scratch folder holds {os.listdir(os.path.join(board, 'work'))}")
if problems:
    print("; ".join(problems))
    sys.exit(1)
PY
    failures=$((failures + 1))
    echo "FAIL limit $limit:"
    grep -v '^ *$' "$tmp/point.out" | tail -6 | sed 's/^/    | /'
  fi
done
echo "$points limits from 0 to $((largest + step)) bytes, every $step: $failures failed"
[ "$failures" -eq 0 ]
