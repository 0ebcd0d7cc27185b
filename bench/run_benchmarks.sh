#!/usr/bin/env bash
# Times krondell at board scale against the strongest script a user would
# write for each part of its job, and prints one table: median wall time of
# several runs of each side (each side run once first, untimed, so both are
# warm), their ratio, and the peak resident memory of each.
#
#   1. a run that finds nothing new on 100 folders x F files (F = 1,000 and
#      3,000), every file in a checked-files log of 100*F lines; baseline
#      find -printf | tr | sort | comm
#   2. a run that checks one small new ZIP just uploaded to that board, quiet
#      until then, scanned in-process and through a clamd of our own; baselines: a script doing the same jobs (find the
#      new file, unzip -j, clamscan or clamdscan, append to the log,
#      sort -o) and bare unzip + clamdscan on the same archive
#   3. the 100 x 1,000 rows again on two cores (taskset -c 0,1), both sides
#   4. SCAN.EXE through clamd on the 10,000 files of a ZIP against
#      clamdscan -m; PKUNZIP.EXE on that ZIP against unzip -j -o -q;
#      PKXARC.EXE on a large ARC (crunched and squashed) against arc x and
#      nomarch
#   5. with a synthetic database of about 4 million signatures (hash, body
#      and logical, made by make_signatures.py): one check in-process against
#      unzip + clamscan, and through a clamd that loaded it against unzip +
#      clamdscan; krondell --backlog of 20 uploads with its own clamd, per
#      upload, against one clamscan over them all and clamdscan on each
#   6. the start-up cost of SORT.EXE and COMMAND.COM /c SORT
#
# The stamp-based scripts (find -newer, a log merged with sort -m) and the
# backlog against xargs, clamscan -r and clamdscan -m are in
# nothing_new_bench.sh and backlog_bench.sh.
#
# Every folder of the boards is watched (100, below the run's limit of
# 4,096), so the log of a checked board keeps every line.
#
# Usage: bench/run_benchmarks.sh [--quick] [--no-growth] [--no-big-db] [--runs N] [--signatures N]
#   --quick       10x smaller (F=100, a ZIP of 1,000 files, a smaller ARC,
#                 400,000 signatures)
#   --no-growth   skip the board at 3x the files (F=3,000)
#   --no-big-db   skip the synthetic database rows
#   --runs N      timed runs per side (at least 5)
#   KEEP=1        keep the temp folder
# A measurement whose first run takes over 30 s is run once.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build"
krondell="$build/krondell"
dos="$build/dos"
ndb="$top/tests/fixtures/signatures/krondell-demo.ndb"

quick=0
growth=1
big_db=1
runs=5
signatures=4000000
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) quick=1 ;;
    --no-growth) growth=0 ;;
    --no-big-db) big_db=0 ;;
    --runs) runs=$2; shift ;;
    --signatures) signatures=$2; shift ;;
    *) echo "usage: $0 [--quick] [--no-growth] [--no-big-db] [--runs N] [--signatures N]" >&2; exit 2 ;;
  esac
  shift
done
[ "$runs" -ge 5 ] || runs=5
dirs=100
files=1000
zip_entries=10000
arc_kib=1024   # per text file; the ARC holds four
startup_loop=50
if [ "$quick" = 1 ]; then
  files=100
  zip_entries=1000
  arc_kib=128
  startup_loop=20
  signatures=400000
fi
long_run=30  # seconds: a measurement this slow is run once, and not warmed

# ---- tools this script needs
need_install() {
  local cmd
  for cmd in /usr/bin/time bc zip unzip nomarch arc clamd clamdscan clamscan python3 taskset; do
    command -v "$cmd" > /dev/null 2>&1 || [ -x "/usr/sbin/$cmd" ] || return 0
  done
  return 1
}
# Whether this Debian has a package. The policy is read whole first: piped
# into grep -q, apt-cache would die of SIGPIPE and, under pipefail, the
# test would fail for a package that is there.
has_candidate() {
  local policy
  policy=$(apt-cache policy "$1" 2> /dev/null || true)
  [[ $policy == *"Candidate: "* && $policy != *"Candidate: (none)"* ]]
}
if need_install; then
  sudo=""
  [ "$(id -u)" = 0 ] || sudo=sudo
  $sudo apt-get update > /dev/null
  wanted=()
  for package in time bc zip unzip nomarch arc clamav clamav-daemon clamdscan python3 util-linux; do
    # clamdscan is a package of its own on bookworm, part of clamav-daemon before.
    if has_candidate "$package"; then
      wanted+=("$package")
    fi
  done
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${wanted[@]}" > /dev/null
  # Debian starts its own clamd and freshclam: this script runs its own clamd.
fi
clamd_program=$(command -v clamd || echo /usr/sbin/clamd)
if [ ! -x "$krondell" ] || [ ! -x "$dos/PKUNZIP.EXE" ]; then
  bash "$top/scripts/setup"
fi

# ---- temp folder and clean-up
# An 8.3-valid folder name, so the board's paths are plain DOS paths.
tmp=$(mktemp -d /tmp/KB_XXXXX)
clamd_pids=()
cleanup() {
  local pid
  for pid in "${clamd_pids[@]}"; do
    kill "$pid" 2> /dev/null || true
    wait "$pid" 2> /dev/null || true
  done
  if [ -n "${KEEP:-}" ]; then
    echo "kept $tmp"
  else
    rm -rf "$tmp"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM
# A copy of the build, so a rebuild during the run cannot change or break it;
# krondell finds its companions in dos/ beside it.
mkdir -p "$tmp/bin"
cp "$krondell" "$tmp/bin/krondell"
cp -r "$dos" "$tmp/bin/dos"
krondell="$tmp/bin/krondell"
dos="$tmp/bin/dos"
export LC_ALL=C  # one collation for sort and comm, and the fastest
unset KRONDELL_DRIVES KRONDELL_TOOLS KRONDELL_CLAMD COMSPEC || true
export KRONDELL_SIGNATURES="$ndb"

# ---- timing
# elapsed_runs: the seconds of each run; peak_kib: the largest peak seen.
median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
# measure RESET -- COMMAND...: runs RESET (untimed) then COMMAND, once to
# warm up and then $runs times; a command whose warm-up run took over
# $long_run s is not run again and that run counts. Sets result_s (median
# seconds), result_kib (peak KiB), result_runs and result_rc (last exit).
timed_run() {  # RESET COMMAND...: one run; sets took, kib, result_rc
  local reset=$1 start end
  shift
  $reset
  result_rc=0
  start=$EPOCHREALTIME
  /usr/bin/time -f '%M' -o "$tmp/peak" "$@" > /dev/null 2> "$tmp/last.err" || result_rc=$?
  end=$EPOCHREALTIME
  took=$(echo "$end - $start" | bc -l)
  kib=$(tail -n 1 "$tmp/peak")
}
measure() {
  local reset=$1
  shift 2
  local times=() peak=0 run
  # One run first, so caches are as warm for one side as for the other.
  timed_run "$reset" "$@"
  if [ "$(echo "$took > $long_run" | bc -l)" = 1 ]; then
    result_s=$took result_kib=$kib result_runs=1
    return 0
  fi
  for run in $(seq 1 "$runs"); do
    timed_run "$reset" "$@"
    times+=("$took")
    [ "$kib" -gt "$peak" ] 2> /dev/null && peak=$kib
  done
  result_s=$(printf '%s\n' "${times[@]}" | median)
  result_kib=$peak
  result_runs=${#times[@]}
}
no_reset() { :; }

rows=()
# row LABEL OURS_S OURS_KIB BASE_S BASE_KIB BASELINE-NAME RUNS
row() {
  local ratio
  ratio=$(echo "$2 / $4" | bc -l 2> /dev/null || echo 0)
  rows+=("$(printf '%-48s %10.4f %10.4f %8.2f %9s %9s %4s  %s' "$1" "$2" "$4" "$ratio" "$3" "$5" "$7" "$6")")
}
# compare LABEL BASELINE-NAME RESET -- OURS... ; the baseline command is in
# the array base_cmd.
compare() {
  local label=$1 name=$2 reset=$3
  shift 4
  measure "$reset" -- "$@"
  local ours_s=$result_s ours_kib=$result_kib ours_runs=$result_runs
  # after_ours, when set, checks what the last run of ours left behind.
  if [ -n "${after_ours:-}" ] && ! $after_ours; then
    rows+=("$(printf '%-48s FAILED: %s' "$label" "$failure")")
    return 0
  fi
  measure "$reset" -- "${base_cmd[@]}"
  row "$label" "$ours_s" "$ours_kib" "$result_s" "$result_kib" "$name" "$ours_runs/$result_runs"
}
note() { printf '  %s\n' "$*" >&2; }

# ---- the board
# make_board D F: watched folders with a mix of upload names, DIRS.TXT, chain.txt,
# and a checked-files log listing every file under its DOS name.
make_board() {
  local d=$1 f=$2
  board="$tmp/board"
  rm -rf "$board"
  mkdir -p "$board"/{bbs,gfiles/SCANNED,home,work,up}
  { for _ in $(seq 1 16); do echo x; done; echo "$board/gfiles"; echo x; echo sysop.log; } > "$board/bbs/chain.txt"
  python3 - "$board/up" "$d" "$f" > "$board/home/DIRS.TXT" << 'EOF'
import os, sys
up, dirs, files = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
def name(i):
    # Mostly ZIPs; some ARCs, programs, text; some long or mixed-case host
    # names that show under an alias, some lower-case 8.3 names that do not.
    if i % 50 == 7:  return "Cool Game %d.zip" % i
    if i % 50 == 17: return "MixedCaseUpload%d.Zip" % i
    if i % 50 == 27: return "up%06d.zip" % i
    if i % 20 == 3:  return "A%06d.ARC" % i
    if i % 25 == 4:  return "E%06d.EXE" % i
    if i % 50 == 5:  return "C%06d.COM" % i
    if i % 40 == 6:  return "T%06d.TXT" % i
    if i % 100 == 9: return "I%06d.DIZ" % i
    return "F%06d.ZIP" % i
for d in range(1, dirs + 1):
    # Every tenth folder has a long host name, as DIRS.TXT may use.
    folder = os.path.join(up, ("Area %03d Uploads" % d) if d % 10 == 0 else "D%03d" % d)
    os.mkdir(folder)
    for i in range(files):
        os.close(os.open(os.path.join(folder, name(i)), os.O_CREAT | os.O_WRONLY, 0o644))
    print(folder)
EOF
  log="$board/gfiles/SCANNED/KRONDELL.001"
  local first=1 folder upper
  while IFS= read -r folder; do
    # The folder as krondell watches it: its DOS path on C:, the host's root.
    upper=$(printf 'C:%s' "$folder" | tr '/a-z' '\\A-Z')
    [ "$first" = 1 ] || printf '\r\n'
    first=0
    # dir of the current folder: a DOS command line cannot quote a long name.
    (cd "$folder" && KRONDELL_TOOLS="$dos" "$dos/COMMAND.COM" /c dir) | tr -d '\r' |
      dir=$upper awk '{ printf "%s\\%s\r\n", ENVIRON["dir"], $0 }'
  done < "$board/home/DIRS.TXT" > "$log"
  # krondell rewrites DIRS.TXT (upper case, CR LF); every run starts from this.
  cp "$board/home/DIRS.TXT" "$tmp/folders.txt"
  rm -rf "$tmp/gfiles.orig"
  cp -a "$board/gfiles" "$tmp/gfiles.orig"
  # The baselines keep their logs under host names (find cannot make DOS
  # aliases): upper case for the nothing-new pipeline, and
  # as they are for the same-jobs script, which must find the file again.
  find "$board/up" -type f -printf '%h\\%f\n' | tr a-z A-Z | sort > "$tmp/logged.sorted"
  find "$board/up" -type f -printf '%h\\%f\n' | sort > "$tmp/logged.host"
}
reset_board() {
  rm -rf "$board/gfiles" "$board/work"
  cp -a "$tmp/gfiles.orig" "$board/gfiles"
  mkdir "$board/work"
  cp "$tmp/folders.txt" "$board/home/DIRS.TXT"
}

# baseline of a run that finds nothing new: what is on disk and not logged
cat > "$tmp/nothing_new_baseline.sh" << 'EOF'
find "$1" -type f -printf '%h\\%f\n' | tr a-z A-Z | sort | comm -23 - "$2"
EOF
# baseline of a run that checks one upload, doing the same jobs: find the
# new file, unpack it, scan it, log it, sort the log.
#   same_jobs.sh UP LOG OUT SCANNER...
cat > "$tmp/same_jobs.sh" << 'EOF'
up=$1 log=$2 out=$3
shift 3
new=$(find "$up" -type f -printf '%h\\%f\n' | sort | comm -23 - "$log" | head -n 1)
[ -n "$new" ] || exit 0
unzip -j -o -q "${new%\\*}/${new##*\\}" -d "$out"
"$@" "$out"
status=$?
printf '%s\n' "$new" >> "$log"
sort -o "$log" "$log"
[ "$status" -le 1 ]
EOF

board_rows() {
  local d=$1 f=$2 pin=${3:-}
  local tag="$d x $f" run_prefix=()
  if [ -n "$pin" ]; then
    tag="$tag, 2 cores"
    run_prefix=(taskset -c 0,1)
  fi
  note "board $tag: building"
  make_board "$d" "$f"
  local lines
  lines=$(tr -d '\r' < "$log" | grep -c .)
  cd "$board/home"
  # The board must read as fully checked, or the figures mean nothing.
  local out
  out=$("$krondell" "$board/work" "$board/bbs" | tail -n 1)
  case "$out" in
    *"No Compressed files found to scan"*) ;;
    *) echo "board $tag: krondell found something new: $out" >&2; exit 1 ;;
  esac
  reset_board
  note "board $tag: nothing new"
  base_cmd=("${run_prefix[@]}" bash "$tmp/nothing_new_baseline.sh" "$board/up" "$tmp/logged.sorted")
  [ -z "$("${base_cmd[@]}")" ] || { echo "baseline finds files not in the log" >&2; exit 1; }
  compare "nothing new $tag ($lines lines), first run" "full listing, find -printf|tr|sort|comm" reset_board -- \
    "${run_prefix[@]}" "$krondell" "$board/work" "$board/bbs"
  # A quiet board as a sysop's is between uploads: its folders and log last
  # changed more than 2 s ago, and the run before left its listings and its
  # note, so this run rests on their stamps.
  reset_board
  sleep 2.1
  "$krondell" "$board/work" "$board/bbs" > /dev/null
  compare "nothing new $tag, quiet board" "full listing, find -printf|tr|sort|comm" no_reset -- \
    "${run_prefix[@]}" "$krondell" "$board/work" "$board/bbs"
  # The checks below start from that quiet board, its listings kept.
  rm -rf "$tmp/gfiles.orig"
  cp -a "$board/gfiles" "$tmp/gfiles.orig"

  # One new upload in a folder half way down the list (a short-named one:
  # an upload under a folder name with a space is not unpacked).
  local target
  target=$(awk -v half=$(( (d + 1) / 2 )) 'NR >= half && !/ / { print; exit }' "$tmp/folders.txt")
  cp "$tmp/NEWUP.ZIP" "$target/NEWUP.ZIP"
  reset_board
  "$krondell" "$board/work" "$board/bbs" > /dev/null
  grep -q 'Scanned .*NEWUP.ZIP' "$board/gfiles/sysop.log" &&
    grep -q 'No viruses found' "$board/gfiles/sysop.log" ||
    { echo "the new upload was not checked clean:" >&2; cat "$board/gfiles/sysop.log" >&2; exit 1; }
  # Every folder is watched: the log keeps every line, and gains the new one.
  local after
  after=$(tr -d '\r' < "$log" | grep -c .)
  [ "$after" = $((lines + 1)) ] ||
    { echo "board $tag: the log holds $after lines after a check, not $((lines + 1))" >&2; exit 1; }
  unzip_dir="$tmp/unzip.out"
  reset_check() { reset_board; rm -rf "$unzip_dir"; mkdir "$unzip_dir"; cp "$tmp/logged.host" "$tmp/log.host"; }
  # The upload arrives on the quiet board, as a sysop's hook sees it: the
  # run before found nothing new more than 2 s after the board last changed.
  arrive_on_quiet_board() {
    rm -f "$target/NEWUP.ZIP"
    reset_check
    sleep 2.1
    "$krondell" "$board/work" "$board/bbs" > /dev/null
    cp "$tmp/NEWUP.ZIP" "$target/NEWUP.ZIP"
  }
  if [ -z "$pin" ]; then
    note "board $tag: one new ZIP, in-process scanner"
    base_cmd=(bash "$tmp/same_jobs.sh" "$board/up" "$tmp/log.host" "$unzip_dir" clamscan --no-summary -d "$ndb")
    compare "check 1 ZIP $tag, libclamav" "full listing, same jobs, clamscan -d" arrive_on_quiet_board -- \
      "$krondell" "$board/work" "$board/bbs"
  fi
  note "board $tag: one new ZIP, clamd"
  reset_board
  KRONDELL_CLAMD="$clamd_socket" "$krondell" "$board/work" "$board/bbs" > /dev/null
  grep -q 'No viruses found' "$board/gfiles/sysop.log" ||
    { echo "the clamd check failed:" >&2; cat "$board/gfiles/sysop.log" >&2; exit 1; }
  local clamdscan_cmd=(clamdscan -c "$tmp/clamd/clamd.conf" --fdpass --no-summary)
  base_cmd=("${run_prefix[@]}" bash "$tmp/same_jobs.sh" "$board/up" "$tmp/log.host" "$unzip_dir" "${clamdscan_cmd[@]}")
  compare "check 1 ZIP $tag, clamd" "full listing, same jobs, clamdscan" arrive_on_quiet_board -- \
    env KRONDELL_CLAMD="$clamd_socket" "${run_prefix[@]}" "$krondell" "$board/work" "$board/bbs"
  base_cmd=("${run_prefix[@]}" bash -c 'unzip -j -o -q "$1" -d "$2" && shift 2 && "$@"' _
            "$tmp/NEWUP.ZIP" "$unzip_dir" "${clamdscan_cmd[@]}" "$unzip_dir")
  compare "check 1 ZIP $tag, clamd" "bare unzip + clamdscan" arrive_on_quiet_board -- \
    env KRONDELL_CLAMD="$clamd_socket" "${run_prefix[@]}" "$krondell" "$board/work" "$board/bbs"
  if [ -z "$pin" ] && [ "$big_db" = 1 ] && [ "$f" = "$files" ]; then
    note "board $tag: one new ZIP, $signatures signatures in-process"
    base_cmd=(bash -c 'unzip -j -o -q "$1" -d "$2" && clamscan --no-summary -d "$3" "$2"' _
              "$tmp/NEWUP.ZIP" "$unzip_dir" "$big_db_folder")
    compare "check 1 ZIP $tag, big db, libclamav" "bare unzip + clamscan -d" arrive_on_quiet_board -- \
      env KRONDELL_SIGNATURES="$big_db_folder" "$krondell" "$board/work" "$board/bbs"
    note "board $tag: one new ZIP, $signatures signatures through clamd"
    base_cmd=(bash -c 'unzip -j -o -q "$1" -d "$2" && clamdscan -c "$3" --fdpass --no-summary "$2"' _
              "$tmp/NEWUP.ZIP" "$unzip_dir" "$tmp/bigclamd/clamd.conf")
    compare "check 1 ZIP $tag, big db, clamd" "bare unzip + clamdscan" arrive_on_quiet_board -- \
      env KRONDELL_CLAMD="$big_clamd_socket" "$krondell" "$board/work" "$board/bbs"
  fi
  cd "$tmp"
}

# ---- the archives
mkdir -p "$tmp/src"
(cd "$tmp/src" &&
  echo "A new upload for the board." > README.TXT &&
  printf 'file_id: a tiny demo upload\r\n' > FILE_ID.DIZ &&
  printf '\xb4\x09\xba\x0c\x01\xcd\x21\xcd\x20Hello$' > HELLO.COM &&
  zip -q -j "$tmp/NEWUP.ZIP" README.TXT FILE_ID.DIZ HELLO.COM)
python3 - "$tmp" "$zip_entries" "$arc_kib" << 'EOF'
import os, random, sys, zipfile
tmp, entries, arc_kib = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
random.seed(1992)
words = ("the board sysop upload modem baud door game file shareware "
         "message network echo mail node caller download ratio").split()
def text(size):
    out, n = [], 0
    while n < size:
        line = " ".join(random.choice(words) for _ in range(random.randint(6, 14))) + "\r\n"
        out.append(line)
        n += len(line)
    return "".join(out)[:size]
with zipfile.ZipFile(os.path.join(tmp, "MANY.ZIP"), "w", zipfile.ZIP_DEFLATED) as z:
    for i in range(entries):
        z.writestr("F%05d.TXT" % i, text(random.randint(100, 600)))
os.mkdir(os.path.join(tmp, "arcsrc"))
for i in range(4):
    with open(os.path.join(tmp, "arcsrc", "TEXT%d.TXT" % i), "w") as f:
        f.write(text(arc_kib * 1024))
EOF
(cd "$tmp/arcsrc" && arc a ../CRUNCH.ARC TEXT*.TXT > /dev/null && arc aq ../SQUASH.ARC TEXT*.TXT > /dev/null)

# ---- clamds of our own, each on a local socket in the temp folder
# start_clamd NAME DATABASE-FOLDER: sets started_socket; waits up to
# 10 minutes for a large database to load.
clamd_pids=()
start_clamd() {
  local name=$1 db=$2 folder="$tmp/$1"
  mkdir -p "$folder/tmp"
  started_socket="$folder/clamd.sock"
  cat > "$folder/clamd.conf" << EOF
LocalSocket $started_socket
DatabaseDirectory $db
TemporaryDirectory $folder/tmp
PidFile $folder/clamd.pid
LogFile $folder/clamd.log
Foreground yes
EOF
  "$clamd_program" -c "$folder/clamd.conf" > "$folder/clamd.out" 2>&1 &
  local pid=$!
  clamd_pids+=("$pid")
  for _ in $(seq 1 6000); do
    kill -0 "$pid" 2> /dev/null || { cat "$folder/clamd.out" >&2; echo "clamd $name exited" >&2; exit 1; }
    [ -S "$started_socket" ] && clamdscan -c "$folder/clamd.conf" --ping 1 > /dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "clamd $name did not answer" >&2
  exit 1
}
mkdir -p "$tmp/demo_db"
cp "$ndb" "$tmp/demo_db/"
start_clamd clamd "$tmp/demo_db"
clamd_socket=$started_socket
if [ "$big_db" = 1 ]; then
  note "making a database of $signatures signatures"
  big_db_folder="$tmp/big_db"
  python3 "$top/bench/make_signatures.py" "$big_db_folder" "$signatures" > "$tmp/big_db.counts"
  cp "$ndb" "$big_db_folder/"
  read -r hash_sigs body_sigs logical_sigs < "$tmp/big_db.counts"
  note "clamd loading it"
  start_clamd bigclamd "$big_db_folder"
  big_clamd_socket=$started_socket
fi

# ---- a backlog with the big database: krondell --backlog starts a clamd of
# its own (none named, no host clamd.conf that would do), so the database
# is loaded once for all the uploads. Per upload, beside one clamscan over
# the same uploads unpacked (one load too) and unzip + clamdscan for each
# upload through the big clamd already loaded (no load at all).
backlog_uploads=20
make_backlog_board() {
  backlog_board="$tmp/backlog_board"
  rm -rf "$backlog_board"
  mkdir -p "$backlog_board"/{bbs,gfiles,home,work,up}
  { for _ in $(seq 1 16); do echo x; done; echo "$backlog_board/gfiles"; echo x; echo sysop.log; } \
    > "$backlog_board/bbs/chain.txt"
  echo "$backlog_board/up" > "$tmp/backlog_dirs.txt"
  local n
  for n in $(seq 1 "$backlog_uploads"); do cp "$tmp/NEWUP.ZIP" "$backlog_board/up/$(printf 'B%03d.ZIP' "$n")"; done
  printf '%s\n' "cd '$backlog_board/home' && exec env KRONDELL_SIGNATURES='$big_db_folder' \
KRONDELL_TEST_CLAMD_CONF=/nonexistent '$krondell' --backlog '$backlog_board/work' '$backlog_board/bbs'" \
    > "$tmp/backlog_run.sh"
  # each upload unpacked into a folder of its own, then one clamscan
  printf '%s\n' 'for zip in "$1"/*.ZIP; do name=${zip##*/}; unzip -j -o -q "$zip" -d "$2/${name%.ZIP}" || exit 1; done' \
    'clamscan -r --no-summary -d "$3" "$2"' > "$tmp/backlog_clamscan.sh"
  # each upload unpacked and passed to the loaded clamd in turn
  printf '%s\n' 'for zip in "$1"/*.ZIP; do rm -rf "$2"/*; unzip -j -o -q "$zip" -d "$2" || exit 1' \
    '  clamdscan -c "$3" --fdpass --no-summary "$2" || exit 1; done' > "$tmp/backlog_clamdscan.sh"
}
reset_backlog() {
  rm -rf "$backlog_board/gfiles" "$backlog_board/work" "$tmp/backlog_unzip"
  mkdir -p "$backlog_board/gfiles" "$backlog_board/work" "$tmp/backlog_unzip"
  cp "$tmp/backlog_dirs.txt" "$backlog_board/home/DIRS.TXT"
}
# backlog_row BASELINE-NAME: a row of per-upload figures, ours from the last
# measure of the backlog (backlog_s, backlog_kib, backlog_runs).
backlog_row() {
  row "backlog per upload ($backlog_uploads), big db, own clamd" "$(echo "$backlog_s / $backlog_uploads" | bc -l)" \
    "$backlog_kib" "$(echo "$result_s / $backlog_uploads" | bc -l)" "$result_kib" "$1" "$backlog_runs/$result_runs"
}
backlog_big_db_rows() {
  note "backlog of $backlog_uploads uploads, $signatures signatures, its own clamd"
  make_backlog_board
  reset_backlog
  local out
  out=$(bash "$tmp/backlog_run.sh")
  grep -q "^clamd started for this backlog" <<<"$out" && grep -q "^Backlog: $backlog_uploads checked, 0 found" <<<"$out" ||
    { echo "the backlog did not check $backlog_uploads uploads through its own clamd:" >&2; tail -n 5 <<<"$out" >&2; exit 1; }
  note "$(grep '^clamd started for this backlog' <<<"$out")"
  measure reset_backlog -- bash "$tmp/backlog_run.sh"
  backlog_s=$result_s backlog_kib=$result_kib backlog_runs=$result_runs
  measure reset_backlog -- bash "$tmp/backlog_clamscan.sh" "$backlog_board/up" "$tmp/backlog_unzip" "$big_db_folder"
  backlog_row "unzip all + one clamscan -d"
  measure reset_backlog -- bash "$tmp/backlog_clamdscan.sh" "$backlog_board/up" "$tmp/backlog_unzip" \
    "$tmp/bigclamd/clamd.conf"
  backlog_row "unzip + clamdscan each (db loaded)"
  rm -rf "$backlog_board" "$tmp/backlog_unzip"
}

cd "$tmp"
board_rows "$dirs" "$files"
board_rows "$dirs" "$files" pinned
[ "$growth" = 1 ] && board_rows "$dirs" $((files * 3))
[ "$big_db" = 1 ] && backlog_big_db_rows
rm -rf "$tmp/board"

# ---- a ZIP of many files through clamd, file by file
many_dir="$tmp/many"
mkdir -p "$many_dir"
unzip -j -o -q "$tmp/MANY.ZIP" -d "$many_dir"
reset_report() { rm -f "$tmp/many.rep"; }
KRONDELL_CLAMD="$clamd_socket" "$dos/SCAN.EXE" "$many_dir" /REPORT "$tmp/many.rep" > /dev/null ||
  { echo "SCAN.EXE through clamd failed:" >&2; tail -n 5 "$tmp/many.rep" >&2; exit 1; }
note "SCAN.EXE through clamd on $zip_entries files"
base_cmd=(clamdscan -c "$tmp/clamd/clamd.conf" -m --fdpass --no-summary "$many_dir")
compare "SCAN $zip_entries files, clamd" "clamdscan -m --fdpass" reset_report -- \
  env KRONDELL_CLAMD="$clamd_socket" "$dos/SCAN.EXE" "$many_dir" /REPORT "$tmp/many.rep"
rm -rf "$many_dir"

# ---- unpackers
out_dir="$tmp/unpack.out"
reset_out() { rm -rf "$out_dir"; mkdir "$out_dir"; }
expected_files=0
check_unpack() {  # the last run unpacked every entry and exited 0
  local got
  # The unpackers also leave _ORIGIN.TXT, the record of where each file came from.
  got=$(find "$out_dir" -type f ! -name _ORIGIN.TXT | wc -l)
  [ "$result_rc" = 0 ] && [ "$got" = "$expected_files" ] && return 0
  failure="exit $result_rc, $got of $expected_files files"
  echo "$failure: $(head -c 300 "$tmp/last.err")" >&2
  return 1
}
after_ours=check_unpack
note "PKUNZIP.EXE on $zip_entries files"
expected_files=$zip_entries
base_cmd=(unzip -j -o -q "$tmp/MANY.ZIP" -d "$out_dir")
compare "PKUNZIP $zip_entries small files" "unzip -j -o -q" reset_out -- \
  "$dos/PKUNZIP.EXE" "$tmp/MANY.ZIP" "$out_dir"
arc_mb=$(printf '%.1f' "$(echo "4 * $arc_kib / 1024" | bc -l)")
for kind in CRUNCH SQUASH; do
  note "PKXARC.EXE on $kind.ARC"
  expected_files=4
  label="PKXARC ${arc_mb} MB text, $(echo "$kind" | tr A-Z a-z)ed"
  base_cmd=(bash -c 'cd "$1" && arc x "$2" > /dev/null' _ "$out_dir" "$tmp/$kind.ARC")
  compare "$label" "arc x" reset_out -- "$dos/PKXARC.EXE" "$tmp/$kind.ARC" "$out_dir"
  base_cmd=(bash -c 'cd "$1" && nomarch "$2"' _ "$out_dir" "$tmp/$kind.ARC")
  compare "$label" "nomarch" reset_out -- "$dos/PKXARC.EXE" "$tmp/$kind.ARC" "$out_dir"
done
after_ours=""

# ---- start-up cost of the sort the log pass runs per folder
note "start-up of SORT.EXE and COMMAND.COM"
seq 1 20 | sort -R --random-source=<(yes) | sed 's/$/\r/' > "$tmp/small.txt"
cat > "$tmp/startup.sh" << 'EOF'
# startup.sh N COMMAND...: runs COMMAND N times, reading small.txt, writing out.txt
n=$1; shift
for _ in $(seq 1 "$n"); do "$@"; done
EOF
sort_exe() { "$dos/SORT.EXE" < "$tmp/small.txt" > "$tmp/out.txt"; }
sort_com() { KRONDELL_TOOLS="$dos" "$dos/COMMAND.COM" /c "SORT < $tmp/small.txt > $tmp/out.txt"; }
sort_host() { sort < "$tmp/small.txt" > "$tmp/out.txt"; }
sort_sh() { sh -c "sort < $tmp/small.txt > $tmp/out.txt"; }
loop_time() {  # FUNCTION: median per-invocation seconds over $runs loops
  local run start end
  for run in $(seq 1 "$runs"); do
    start=$EPOCHREALTIME
    for _ in $(seq 1 "$startup_loop"); do "$1"; done
    end=$EPOCHREALTIME
    echo "($end - $start) / $startup_loop" | bc -l
  done | median
}
peak_of() { /usr/bin/time -f '%M' -o "$tmp/peak" bash -c "$1" > /dev/null 2>&1; tail -n 1 "$tmp/peak"; }
sort_com
cmp -s "$tmp/out.txt" <(sort "$tmp/small.txt") || { echo "COMMAND.COM /c SORT did not sort" >&2; exit 1; }
s1=$(loop_time sort_exe); b1=$(loop_time sort_host)
row "start-up SORT.EXE < 20 lines" "$s1" \
  "$(peak_of "'$dos/SORT.EXE' < '$tmp/small.txt' > '$tmp/out.txt'")" "$b1" \
  "$(peak_of "sort < '$tmp/small.txt' > '$tmp/out.txt'")" "sort" "$runs/$runs"
s2=$(loop_time sort_com); b2=$(loop_time sort_sh)
row "start-up COMMAND.COM /c SORT" "$s2" \
  "$(peak_of "KRONDELL_TOOLS='$dos' '$dos/COMMAND.COM' /c 'SORT < $tmp/small.txt > $tmp/out.txt'")" "$b2" \
  "$(peak_of "sh -c 'sort < $tmp/small.txt > $tmp/out.txt'")" "sh -c sort" "$runs/$runs"

# ---- the table
commit=$(git -C "$top" rev-parse --short HEAD 2> /dev/null || echo unknown)
dirty=""
[ -z "$(git -C "$top" status --porcelain 2> /dev/null)" ] || dirty=" (tree has uncommitted changes)"
echo
echo "krondell $commit$dirty, $(nproc) cores, $(uname -sr), median of up to $runs runs"
echo "(a run checking one ZIP includes the pass over the board and the log sort: compare with 'nothing new')"
[ "$big_db" = 1 ] && echo "(big db: $hash_sigs hash, $body_sigs body and $logical_sigs logical signatures, synthetic; clamd rows outside it use the demo database)"
echo "(ratio: ours / base; runs: timed runs of ours/base after one untimed warm-up each, 1 when a run takes over ${long_run} s)"
printf '%-48s %10s %10s %8s %9s %9s %4s  %s\n' "measure" "ours s" "base s" "ratio" "ours KiB" "base KiB" "runs" "baseline"
printf '%s\n' "${rows[@]}"
