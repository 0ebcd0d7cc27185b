#!/usr/bin/env bash
# Times krondell --backlog on a board of N real uploads waiting against the
# strongest ways a sysop could check the same files, all pinned to the same
# cores, each with a fresh clamd of its own on the same signatures:
#   1. krondell --backlog through that clamd (KRONDELL_CLAMD)
#   2. a script: every upload unpacked into a temp folder (unzip, 7z, tar;
#      ARC by PKXARC.EXE, LZH by 7z), 16 uploads at a time per clamdscan
#      --fdpass, xargs -P CORES
#   3. clamscan -r over the uploads (one process, its own database load)
#   4. clamdscan -m --fdpass over the uploads (clamd's own unpackers only)
# Then the quiet-board rows of nothing_new_bench.sh (100 folders x 3,000
# files): nothing new, and one new upload, each against a listing of every
# file and against a script that rests on a stamp file.
# It prints one markdown table and the ratios the targets are judged by.
#
# The board of each N (75 % ZIP, 5 % each ZIP in ZIP, ARC, LZH, 7Z, TGZ;
# EICAR in 2 %; 100 folders) is made once by make_backlog_board.py and kept
# in build/bench/ for the next run.
#
# Usage: bench/backlog_bench.sh [--cores C] [--runs K] [--big-db] [--signatures M]
#                               [--no-quiet] [--quiet-files F] [N ...]
#   N              uploads on the board (default 1000; 5000 and 20000 are
#                  the larger sizes); the ratios use the largest
#   --cores C      cores the runs are pinned to (taskset -c 0..C-1; default 4)
#   --first-core F the first of them (default 0)
#   --runs K       runs of each, median (default 1)
#   --big-db       the clamds and clamscan load M synthetic signatures
#                  (make_signatures.py) beside the demo ones
#   --signatures M with --big-db (default 1,000,000)
#   --no-quiet     skip the quiet-board rows
#   --quiet-files F  files in each of the quiet board's 100 folders (3000)
#   KEEP=1         keep the temp folder
set -euo pipefail
# Read whole before it runs, so an edit during a long run cannot break it.
{
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build"
ndb="$top/tests/fixtures/signatures/krondell-demo.ndb"

cores=4
first_core=0
runs=1
big_db=0
signatures=1000000
quiet=1
quiet_files=3000
sizes=()
while [ $# -gt 0 ]; do
  case "$1" in
    --cores) cores=$2; shift ;;
    --first-core) first_core=$2; shift ;;
    --runs) runs=$2; shift ;;
    --big-db) big_db=1 ;;
    --signatures) signatures=$2; shift ;;
    --no-quiet) quiet=0 ;;
    --quiet-files) quiet_files=$2; shift ;;
    [0-9]*) sizes+=("$1") ;;
    *) sed -n 's/^# \{0,1\}//; /^Usage:/,/^KEEP/p' "$0" >&2; exit 2 ;;
  esac
  shift
done
[ "${#sizes[@]}" -gt 0 ] || sizes=(1000)
for command in /usr/bin/time bc python3 taskset clamdscan clamscan unzip 7z tar arc; do
  command -v "$command" > /dev/null || { echo "backlog_bench: $command is needed" >&2; exit 1; }
done
[ -x "$build/krondell" ] && [ -x "$build/dos/PKXARC.EXE" ] ||
  { echo "backlog_bench: build krondell first (bash scripts/setup)" >&2; exit 1; }
lzh_as_zip=""
command -v lha > /dev/null || lzh_as_zip=--lzh-as-zip
last_core=$((first_core + cores - 1))
[ "$last_core" -lt "$(nproc)" ] || { echo "backlog_bench: only $(nproc) cores here" >&2; exit 1; }
pin=(taskset -c "$first_core-$last_core")

# An 8.3-valid folder name, so the board's paths are plain DOS paths.
tmp=$(mktemp -d /tmp/BB_XXXXX)
cleanup() {
  stop_clamd
  if [ -n "${KEEP:-}" ]; then echo "kept $tmp" >&2; else rm -rf "$tmp"; fi
}
. "$top/bench/bench_lib.sh"
trap cleanup EXIT
trap 'exit 130' INT TERM
note() { printf '  %s\n' "$*" >&2; }
export LC_ALL=C
unset KRONDELL_DRIVES KRONDELL_TOOLS KRONDELL_CLAMD COMSPEC || true
rows_file="$tmp/rows.tsv"
: > "$rows_file"
measure_wrapper_cost

# A copy of the build, so a rebuild during the run cannot change it.
mkdir -p "$tmp/bin"
cp "$build/krondell" "$tmp/bin/krondell"
cp -r "$build/dos" "$tmp/bin/dos"
krondell="$tmp/bin/krondell"
dos="$tmp/bin/dos"

# ---- the signatures: the demo database, or that and a synthetic one
db="$tmp/db"
mkdir -p "$db"
cp "$ndb" "$db/"
db_note="demo database (EICAR only)"
if [ "$big_db" = 1 ]; then
  note "making $signatures signatures"
  python3 "$top/bench/make_signatures.py" "$db" "$signatures" > /dev/null
  db_note="$signatures synthetic signatures and the demo database"
fi

# ---- the boards, made once per N and kept
# board_of N: sets board, up and board_counts.
board_of() {
  local n=$1
  board="$build/bench/BL$n"
  up="$board/UP"
  if [ ! -f "$board/MADE.TXT" ]; then
    note "making a board of $n uploads in $board"
    rm -rf "$board"
    mkdir -p "$board"
    python3 "$top/bench/make_backlog_board.py" "$up" "$n" $lzh_as_zip > "$board/MADE.NEW"
    mv "$board/MADE.NEW" "$board/MADE.TXT"
  fi
  board_counts=$(cat "$board/MADE.TXT")
  # Its chain file, watched folders and scratch folder, made anew each time.
  mkdir -p "$board/BBS" "$board/HOME"
  { for _ in $(seq 1 16); do echo x; done; echo "$board/GFILES"; echo x; echo SYSOP.LOG; } > "$board/BBS/CHAIN.TXT"
  find "$up" -mindepth 1 -maxdepth 1 -type d | sort > "$board/FOLDERS.TXT"
}
# Every check starts from an empty log and sysop's log.
reset_board() {
  rm -rf "$board/GFILES" "$board/WORK" "$tmp/script"
  mkdir -p "$board/GFILES/SCANNED" "$board/WORK" "$tmp/script"
  : > "$board/GFILES/SCANNED/KRONDELL.001"
  cp "$board/FOLDERS.TXT" "$board/HOME/DIRS.TXT"
}

# ---- the four ways
# krondell: from the board's home folder, infected uploads left in place so
# every run sees the same board.
cat > "$tmp/krondell_backlog.sh" << 'EOF'
board=$1 krondell=$2 socket=$3 db=$4
cd "$board/HOME" && exec env KRONDELL_CLAMD="$socket" KRONDELL_SIGNATURES="$db" KRONDELL_QUARANTINE=none \
  "$krondell" --backlog "$board/WORK" "$board/BBS"
EOF
# the script's worker: WORKER CLAMD-CONF SCRATCH PKXARC UPLOAD...; prints
# each infected upload.
cat > "$tmp/worker.sh" << 'EOF'
conf=$1 scratch=$2 pkxarc=$3
shift 3
folder=$(mktemp -d "$scratch/w.XXXXXX")
k=0
for upload; do
  k=$((k + 1))
  out="$folder/$k"
  mkdir "$out"
  case "$upload" in
    *.ZIP) unzip -qq -o "$upload" -d "$out" ;;
    *.7Z | *.LZH) 7z x -bd -bso0 -bse0 -y -o"$out" "$upload" ;;
    *.TGZ) tar -xzf "$upload" -C "$out" ;;
    *.ARC) "$pkxarc" "$upload" "$out" > /dev/null ;;
    *) false ;;
  esac 2> /dev/null || cp "$upload" "$out/"
done
clamdscan -c "$conf" --fdpass --no-summary -i "$folder" |
  sed -n "s|^$folder/\([0-9]*\)/.*FOUND\$|\1|p" | sort -un |
  while read -r k; do printf '%s\n' "${!k}"; done
rm -rf "$folder"
EOF
cat > "$tmp/xargs_script.sh" << 'EOF'
up=$1 conf=$2 scratch=$3 pkxarc=$4 cores=$5 worker=$6
find "$up" -type f -print0 | xargs -0 -P "$cores" -n 16 bash "$worker" "$conf" "$scratch" "$pkxarc"
EOF
found_krondell() { sed -n 's/.*Backlog: [0-9]* checked, \([0-9]*\) found.*/\1/p' "$1" | tail -n 1; }
found_lines() { grep -c . "$1" || true; }
found_clam() { grep -c 'FOUND$' "$1" || true; }

# progress_costs OUT N: seconds per upload of the first and of the last 500
# checks, from the time-stamped progress lines "[k/N] ...".
progress_costs() {
  local n=$1 span=500
  [ "$n" -gt "$span" ] || span=$((n / 2))
  awk -v n="$n" -v span="$span" '
    match($0, /^[0-9.]+ \[[0-9]+\//) {
      split(substr($0, RSTART, RLENGTH), p, /[ \[\/]+/)
      at[p[2]] = p[1]
    }
    END {
      if (!(1 in at) || !(n in at)) { print "- -"; exit }
      first = 1 + span; last = n - span
      printf "%.6f %.6f\n", (at[first] - at[1]) / span, (at[n] - at[last]) / span
    }' "$2"
}

backlog_rows() {
  local n=$1
  board_of "$n"
  note "board of $n: $board_counts"
  reset_fn=reset_board clamd_db=$db max_rc=0
  note "$n uploads: krondell --backlog"
  stamp=1 found_fn=found_krondell
  measure "krondell_$n" "krondell --backlog, $n uploads" "$n" -- \
    bash "$tmp/krondell_backlog.sh" "$board" "$krondell" "$tmp/clamd_krondell_$n/clamd.sock" "$db"
  stamp=0
  grep -q "Backlog: $n checked" "$tmp/krondell_$n.out" ||
    { echo "krondell did not check $n uploads:" >&2; tail -n 5 "$tmp/krondell_$n.out" >&2; exit 1; }
  cp "$tmp/krondell_$n.out" "$tmp/progress_$n.txt"
  # Its verdicts, and the uploads it alone calls infected, for the notes.
  local records="$board/GFILES/SCANNED/KRONDELL.JSONL"
  sed -n 's/.*"verdict":"\([^"]*\)".*/\1/p' "$records" | sort | uniq -c |
    awk -v n="$n" 'BEGIN { printf "krondell verdicts, %s uploads:", n } { printf " %s %s", $2, $1 } END { print "" }' \
    >> "$tmp/notes.txt"
  grep '"verdict":"virus"' "$records" | sed -n 's/.*"host_path":"\([^"]*\)".*/\1/p' | sort > "$tmp/krondell_found_$n"
  local doubtful
  doubtful=$(grep -v -e '"verdict":"virus"' -e '"verdict":"clean"' "$records" |
    sed -n 's/.*"host_path":"\([^"]*\)".*"verdict":"\([^"]*\)".*/\1 (\2)/p' | sed "s|^$up/||" | tr '\n' ' ' || true)
  [ -z "$doubtful" ] || echo "neither clean nor infected, by krondell ($n uploads): $doubtful" >> "$tmp/notes.txt"
  read -r first_cost last_cost < <(progress_costs "$n" "$tmp/progress_$n.txt")
  printf '%s\t%s\t%s\n' "$n" "$first_cost" "$last_cost" >> "$tmp/costs.tsv"

  note "$n uploads: unpack + clamdscan, xargs -P$cores"
  found_fn=found_lines
  measure "xargs_$n" "script: unpack + clamdscan --fdpass, xargs -P$cores, $n uploads" "$n" -- \
    bash "$tmp/xargs_script.sh" "$up" "$tmp/clamd_xargs_$n/clamd.conf" "$tmp/script" "$dos/PKXARC.EXE" \
    "$cores" "$tmp/worker.sh"
  note "$n uploads: clamdscan -m --fdpass"
  found_fn=found_clam max_rc=1
  measure "clamdscan_$n" "clamdscan -m --fdpass (ARC, LZH not unpacked), $n uploads" "$n" -- \
    clamdscan -c "$tmp/clamd_clamdscan_$n/clamd.conf" -m --fdpass --no-summary -i "$up"
  note "$n uploads: clamscan -r"
  clamd_db=""
  measure "clamscan_$n" "clamscan -r (one core; ARC, LZH not unpacked), $n uploads" "$n" -- \
    clamscan -r --no-summary -i -d "$db" "$up"
  sed -n 's/: .* FOUND$//p' "$tmp/clamscan_$n.out" | sort -u > "$tmp/clamscan_found_$n"
  local only
  only=$(comm -23 "$tmp/krondell_found_$n" "$tmp/clamscan_found_$n" | sed "s|^$up/||" | tr '\n' ' ')
  [ -z "$only" ] || echo "infected by krondell, not by clamscan ($n uploads): $only" >> "$tmp/notes.txt"
  only=$(comm -13 "$tmp/krondell_found_$n" "$tmp/clamscan_found_$n" | sed "s|^$up/||" | tr '\n' ' ')
  [ -z "$only" ] || echo "infected by clamscan, not by krondell ($n uploads): $only" >> "$tmp/notes.txt"
  reset_fn="" found_fn="" max_rc=0
}

for n in "${sizes[@]}"; do backlog_rows "$n"; done
largest=$(printf '%s\n' "${sizes[@]}" | sort -n | tail -n 1)

if [ "$quiet" = 1 ]; then
  note "quiet board of 100 x $quiet_files files"
  ROWS_FILE="$rows_file" CORES="$cores" FIRST_CORE="$first_core" bash "$top/bench/nothing_new_bench.sh" 100 "$quiet_files" 5 > "$tmp/quiet.txt"
fi

# ---- the table
commit=$(git -C "$top" rev-parse --short HEAD 2> /dev/null || echo unknown)
echo "krondell $commit, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores here, runs pinned to $cores" \
  "(taskset -c $first_core-$last_core), $(uname -sr), median of $runs run(s) (quiet board: of 5)"
echo "Load average at the end (the machine is shared; CPU seconds vary less than wall): $(cut -d' ' -f1-3 /proc/loadavg)"
echo "Signatures: $db_note. Each backlog row has a fresh clamd (pinned alike), started before the clock;"
echo "its CPU and bytes are counted in. Peak RSS: the largest process of the tree. Written: write(2)"
echo "bytes of the tree and its clamd; to disk: bytes the kernel sent toward storage. Wall time is less"
echo "the measuring's own cost (taskset, time, a wrapper: $(printf '%.1f' "$(echo "$wrapper_cost * 1000" | bc -l)") ms a run)."
[ -z "$lzh_as_zip" ] || echo "No lha here: the LZH uploads are ZIPs."
for n in "${sizes[@]}"; do echo "Board of $n: $(cat "$build/bench/BL$n/MADE.TXT")"; done
echo "(The EICAR file is stored, not compressed, in an ARC or LZH: a raw scan finds it there too.)"
[ ! -f "$tmp/notes.txt" ] || cat "$tmp/notes.txt"
echo
print_rows
echo
echo "| krondell --backlog per upload | first 500 | last 500 | last / first |"
echo "|---|---:|---:|---:|"
while IFS=$'\t' read -r n first last; do
  if [ "$first" = - ]; then
    echo "| $n uploads | - | - | - |"
  else
    printf '| %s uploads | %.2f ms | %.2f ms | %.2f |\n' "$n" "$(echo "$first * 1000" | bc -l)" \
      "$(echo "$last * 1000" | bc -l)" "$(echo "$last / $first" | bc -l)"
  fi
done < "$tmp/costs.tsv"
echo
echo "| ratio (wall) | krondell | other | krondell / other |"
echo "|---|---:|---:|---:|"
ratio_line "backlog of $largest: krondell / xargs script" "krondell_$largest" "xargs_$largest"
ratio_line "backlog of $largest: krondell / clamdscan -m" "krondell_$largest" "clamdscan_$largest"
ratio_line "backlog of $largest: krondell / clamscan -r" "krondell_$largest" "clamscan_$largest"
ratio_line "nothing new: krondell (quiet board) / find -newer" nothing_new_quiet find_newer
ratio_line "nothing new: krondell / full listing" nothing_new_full find_comm
ratio_line "one check: krondell / stamp script with sort -m" one_check stamp_script
ratio_line "one check: krondell / full-listing script with sort -o" one_check listing_script
exit
}
