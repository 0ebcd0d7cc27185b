#!/usr/bin/env bash
# Quarantine under crashes and full disks: runs on a board whose backlog
# holds infected uploads, with KRONDELL_QUARANTINE set, are killed (SIGKILL
# to the run and its tools) at random points, or run under a file-size limit
# (fsize_run: every write past it fails as on a full disk), or run plainly.
# After every run, each upload is on the board or in quarantine, whole:
# at exactly one place, or at both only while KRONDELL.MOV names its move
# (a copy across file systems whose original is still to go); no file in
# quarantine is a partial copy; a staged file (*.moving) is there only
# while KRONDELL.MOV is. When the backlog is worked off: every infected
# upload is in quarantine and named in the sysop's log, every clean one is
# on the board, and KRONDELL.MOV and every staged file are gone.
#
#   quarantine_campaign.sh KRONDELL FSIZE_RUN SOURCE_DIR same|other [RUNS [UPLOADS [SEED]]]
#
# same: the quarantine folder is on the board's file system (the move is one
# rename); other: on another one (/dev/shm), so the move is a copy; skipped,
# and said, when /dev/shm is on the board's file system.
set -euo pipefail
krondell=$(realpath "$1")
fsize_run=$(realpath "$2")
source_dir=$(realpath "$3")
place=$4
runs_wanted=${5:-60}
uploads=${6:-12}
seed=${7:-$$}
RANDOM=$seed
. "$source_dir/tests/support/needs.sh"
need_demo_board_programs
need_programs setsid timeout sha256sum

export KRONDELL_SIGNATURES="$source_dir/tests/fixtures/signatures/krondell-demo.ndb"
export KRONDELL_TOOLS="$(dirname "$krondell")/dos"
unset KRONDELL_DRIVES COMSPEC KRONDELL_REJECT || true

tmp=$(mktemp -d)
quarantine_root=$tmp
if [ "$place" = other ]; then
  [ -d /dev/shm ] && [ -w /dev/shm ] || skip "no /dev/shm to put the quarantine folder on another file system"
  quarantine_root=$(mktemp -d /dev/shm/krondell-quarantine.XXXXXX)
  if [ "$(stat -c %d "$quarantine_root")" = "$(stat -c %d "$tmp")" ]; then
    rm -rf "$quarantine_root"
    skip "/dev/shm is on the same file system as $tmp: no move across file systems to try"
  fi
fi
trap 'rm -rf "$tmp"; [ "$quarantine_root" = "$tmp" ] || rm -rf "$quarantine_root"' EXIT
export KRONDELL_QUARANTINE="$quarantine_root/QUARANT"
quarantine=$KRONDELL_QUARANTINE
board="$tmp/board"
fail() { echo "FAIL (seed $seed, $place, run $runs): $*"; exit 1; }

runs=0 kills=0 limited=0 settled=0

make_board() {
  bash "$source_dir/scripts/make-demo-board" "$board" >/dev/null
  mkdir -p "$quarantine" "$tmp/make"
  printf 'X5O!P%%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*' > "$tmp/make/EICAR.COM"
  local number
  for ((number = 1; number <= uploads; ++number)); do
    # Each upload's bytes are its own, so each can be told by its digest.
    head -c $((1000 + RANDOM % 60000)) /dev/urandom | od -An -x > "$tmp/make/README.TXT"
    local name
    if ((number % 2)); then
      name=$(printf 'V%03d.ZIP' "$number")
      (cd "$tmp/make" && zip -q -j "$board/files/uploads/$name" EICAR.COM README.TXT)
    else
      name=$(printf 'C%03d.ZIP' "$number")
      (cd "$tmp/make" && zip -q -j "$board/files/uploads/$name" README.TXT)
    fi
  done
  # The board's own infected uploads are told apart by their digests too.
  (cd "$board/files" && find . -type f -printf '%P\n' | sort | while IFS= read -r path; do
     printf '%s %s\n' "$(sha256sum < "$path" | cut -c1-64)" "$path"
   done) > "$tmp/uploads"
}

journal() { echo "$board/gfiles/SCANNED/KRONDELL.MOV"; }

sysop_log() {
  local name
  name=$(sed -n 19p "$board/bbs/chain.txt" | tr -d '\r')
  # DOS names: the file is found whatever the case of its name.
  find "$board/gfiles" -maxdepth 1 -iname "${name:-SYSOP.LOG}" | head -1
}

# One run: killed after $2 ms, or under a file-size limit of $2 bytes, or
# plain. Sets run_status and run_out.
run_once() {
  local how=$1 amount=${2:-}
  run_out="$tmp/run.out"
  local runner=()
  [ "$how" = limited ] && runner=("$fsize_run" "$amount")
  ( cd "$board/home" && exec setsid timeout -s KILL 60 "${runner[@]}" "$krondell" "$board/work" "$board/bbs" ) \
    > "$run_out" 2>&1 &
  local pid=$!
  if [ "$how" = killed ]; then
    sleep "$(printf '%d.%03d' $((amount / 1000)) $((amount % 1000)))"
    kill -KILL -- "-$pid" 2>/dev/null || true
  fi
  run_status=0
  wait "$pid" 2>/dev/null || run_status=$?
  runs=$((runs + 1))
  if [ "$how" = killed ] && [ "$run_status" -eq 137 ]; then kills=$((kills + 1)); return; fi
  [ "$run_status" -eq 0 ] || fail "a run ended with status $run_status: $(tail -3 "$run_out")"
  [ "$how" != limited ] || limited=$((limited + 1))
  if grep -q "Disk or directory used for scanning, not empty" "$run_out"; then
    # A run under a file-size limit may fail to write the scratch folder's
    # mark; the next run must still go on.
    fail "the run refused the scratch folder: $(ls -A "$board/work" | tr '\n' ' ')"
  fi
  if grep -qE "^(Moved|Finished moving) " "$run_out"; then settled=$((settled + 1)); fi
}

# Where each upload is now, by digest: board and quarantine, staged files
# and notes aside.
check_places() {
  local found="$tmp/found"
  { (cd "$board/files" && find . -type f -printf 'board %P\n')
    (cd "$quarantine" && find . -type f ! -name '*.moving' ! -name '*.txt' -printf 'quarantine %P\n'); } |
    while read -r where path; do
      local root=$board/files
      [ "$where" = quarantine ] && root=$quarantine
      printf '%s %s %s\n' "$(sha256sum < "$root/$path" | cut -c1-64)" "$where" "$path"
    done > "$found"
  local digest path count
  while read -r digest path; do
    count=$(grep -c "^$digest " "$found" || true)
    [ "$count" -ge 1 ] || fail "$path is lost: neither on the board nor in quarantine, whole"
    if [ "$count" -gt 1 ]; then
      [ "$count" -eq 2 ] && [ -f "$(journal)" ] && grep -qF "$(basename "$path")" "$(journal)" ||
        fail "$path is at $count places and no move of it is on record"
    fi
  done < "$tmp/uploads"
  local where
  while read -r digest where path; do
    grep -q "^$digest " "$tmp/uploads" || fail "$where holds $path, which is no upload's bytes (a partial copy?)"
  done < "$found"
  if [ ! -f "$(journal)" ] && [ -n "$(find "$quarantine" -name '*.moving')" ]; then
    fail "a staged file is left with no move on record: $(find "$quarantine" -name '*.moving')"
  fi
}

check_end() {
  local digest path
  local log
  log=$(sysop_log)
  while read -r digest path; do
    local name
    name=$(basename "$path")
    if grep -q "^$digest quarantine " "$tmp/found"; then
      [ ! -e "$board/files/$path" ] || fail "$path is in quarantine and still on the board"
      tr -d '\r' < "$log" | grep -qiF "$name" || fail "$path went to quarantine and the sysop's log never names it"
    else
      case $name in V*) fail "the infected $path is still on the board" ;; esac
    fi
  done < "$tmp/uploads"
  [ ! -e "$(journal)" ] || fail "moves are left on record: $(cat "$(journal)")"
  [ -z "$(find "$quarantine" -name '*.moving')" ] || fail "staged files are left in quarantine"
}

make_board
typical_ms=0
for _ in 1 2; do
  start=$(date +%s%N)
  run_once plain
  elapsed=$(( ($(date +%s%N) - start) / 1000000 ))
  [ "$elapsed" -gt "$typical_ms" ] && typical_ms=$elapsed
  check_places
done
largest=$(find "$board/files" "$quarantine" -type f -printf '%s\n' | sort -n | tail -1)
rounds=0
while [ "$runs" -lt "$runs_wanted" ]; do
  # A board of its own for each round: its backlog is worked off under
  # faults, then with none.
  if [ "$rounds" -gt 0 ]; then
    rm -rf "$board" "$quarantine"
    make_board
  fi
  rounds=$((rounds + 1))
  idle=0
  while [ "$idle" -eq 0 ] && [ "$runs" -lt "$runs_wanted" ]; do
    case $((RANDOM % 3)) in
      0) run_once killed $(( (RANDOM * 32768 + RANDOM) % (typical_ms + 1) )) ;;
      1) run_once limited $(( (RANDOM * 32768 + RANDOM) % (largest * 2 + 1) )) ;;
      *) run_once plain ;;
    esac
    check_places
    if [ "$run_status" -eq 0 ] && grep -q "No Compressed files found to scan" "$run_out"; then idle=1; fi
  done
  for ((drain = 0; ; ++drain)); do
    [ "$drain" -le $((uploads * 4 + 40)) ] || fail "the backlog is not worked off"
    run_once plain
    check_places
    grep -q "No Compressed files found to scan" "$run_out" && break
  done
  check_end
done
echo "seed $seed, quarantine on the $place file system: $runs runs on $rounds boards, $kills killed, $limited under a file-size limit"
echo "moves a later run finished or tried again: $settled"
