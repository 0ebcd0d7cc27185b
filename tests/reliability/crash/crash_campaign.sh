#!/usr/bin/env bash
# Crash campaign: runs on a board with a backlog are killed (SIGKILL to the
# run and the tools it started, as a crash or power cut would stop them) at
# random points within a run's typical duration; after each kill the runs go
# on. After every run: DIRS.TXT is as the first run left it, KRONDELL.001
# lists no line twice and has lost none. When the backlog is worked off:
# every upload is in KRONDELL.001 once, every upload the sysop's log reports
# as scanned is among them, every sysop's log block is whole, nothing is
# left to retry.
#
#   crash_campaign.sh KRONDELL SOURCE_DIR [KILLS [EXTRA_UPLOADS [SEED]]]
#
# A killed run leaves its scratch folder marked as its own: the next run
# empties it ("Emptied the scratch folder a stopped run left") and goes on.
# No run may refuse the scratch folder ("Disk or directory used for scanning,
# not empty"): no sysop is there to empty it. The runs that emptied one are
# counted, and one of them at least after the kills.
#
# CRASH_KILL=process kills krondell alone and lets the tools it started run
# on, as when krondell itself crashes.
#
# CRASH_MODE=backlog makes each run a `krondell --backlog` (KRONDELL_JOBS
# checks at once), killed at points drawn over a whole backlog's duration:
# checks under way in parallel, blocks and log lines going down, the log
# sorted at the end. The same must hold after every kill.
set -euo pipefail
krondell=$(realpath "$1")
source_dir=$(realpath "$2")
kills_wanted=${3:-200}
extra_uploads=${4:-40}
seed=${5:-$$}
RANDOM=$seed
. "$source_dir/tests/support/needs.sh"
need_demo_board_programs
need_programs setsid timeout

export KRONDELL_SIGNATURES="$source_dir/tests/fixtures/signatures/krondell-demo.ndb"
export KRONDELL_TOOLS="$(dirname "$krondell")/dos"
unset KRONDELL_DRIVES COMSPEC || true

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL (seed $seed, round $round, run $runs): $*"; exit 1; }

kills=0 runs=0 recoveries=0 checked_total=0 twice_total=0 rounds=0 round=0
run_limit=60  # seconds: a run never takes this long on the demo board

# Milliseconds since the epoch.
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

make_board() {
  bash "$source_dir/scripts/make-demo-board" "$board" >/dev/null
  cp "$board/home/DIRS.TXT" "$tmp/dirs.original"
  # More uploads, named in lower case as WWIV 5 names them.
  local number kinds=(clean eicar nested)
  for ((number = 1; number <= extra_uploads; ++number)); do
    local kind=${kinds[number % 3]}
    cp "$board/files/uploads/$kind.zip" "$board/files/uploads/$(printf 'u%03d%.4s.zip' "$number" "$kind")"
  done
}

# The records as sorted lines, blank lines left out.
checked_lines() {
  local log="$board/gfiles/SCANNED/KRONDELL.001"
  [ -f "$log" ] || return 0
  tr -d '\r' < "$log" | grep -v '^$' | sort || true
}

# One run; killed after $1 ms unless $1 is empty. Sets run_status, run_out.
run_once() {
  local delay_ms=$1
  run_out="$tmp/run.out"
  local mode=()
  # The baseline runs are plain runs: each checks one upload, and leaves
  # the rest of the backlog for the runs killed.
  [ "${CRASH_MODE:-run}" = backlog ] && [ -z "${plain:-}" ] && mode=(--backlog)
  ( cd "$board/home" && exec setsid timeout -s KILL "$run_limit" "$krondell" "${mode[@]}" "$board/work" "$board/bbs" ) \
    > "$run_out" 2>&1 &
  local pid=$!
  if [ -n "$delay_ms" ]; then
    sleep "$(printf '%d.%03d' $((delay_ms / 1000)) $((delay_ms % 1000)))"
    if [ "${CRASH_KILL:-group}" = process ]; then
      pkill -KILL -P "$pid" -x krondell 2>/dev/null || true
    else
      kill -KILL -- "-$pid" 2>/dev/null || true
    fi
  fi
  run_status=0
  wait "$pid" 2>/dev/null || run_status=$?
  runs=$((runs + 1))
  if [ -n "$delay_ms" ] && [ "$run_status" -eq 137 ]; then kills=$((kills + 1)); return; fi
  [ "$run_status" -eq 0 ] || fail "a run ended with status $run_status: $(tail -3 "$run_out")"
  if grep -q "Disk or directory used for scanning, not empty" "$run_out"; then
    fail "the run refused the scratch folder: $(ls -A "$board/work" | tr '\n' ' ')"
  fi
  if grep -q "Emptied the scratch folder a stopped run left" "$run_out"; then
    recoveries=$((recoveries + 1))
  fi
}

# What must hold after any run, killed or not.
check_after_run() {
  cmp -s "$board/home/DIRS.TXT" "$tmp/dirs.baseline" || fail "DIRS.TXT changed"
  local now="$tmp/checked.now"
  checked_lines > "$now"
  [ -z "$(uniq -d "$now")" ] || fail "KRONDELL.001 lists a line twice: $(uniq -d "$now" | head -1)"
  local lost
  lost=$(comm -23 "$tmp/checked.before" "$now")
  [ -z "$lost" ] || fail "KRONDELL.001 lost $lost"
  mv "$now" "$tmp/checked.before"
  local jsonl="$board/gfiles/SCANNED/KRONDELL.JSONL"
  if [ -s "$jsonl" ]; then
    [ "$(tail -c 1 "$jsonl" | od -An -c | tr -d ' ')" = '\n' ] || fail "KRONDELL.JSONL ends in a partial line"
  fi
}

# Every upload the runs find, as the records name it: each host folder of
# the board's DIRS.TXT as its DOS path on C: (the host's root): every file,
# whatever its kind, is checked.
expected_uploads() {
  local host dos
  while IFS= read -r host; do
    [ -n "$host" ] || continue
    dos=C:$(printf '%s' "$host" | tr '/[:lower:]' '\\[:upper:]')
    find "$host" -maxdepth 1 -type f -printf '%f\n' | tr '[:lower:]' '[:upper:]' |
      while IFS= read -r name; do printf '%s\\%s\n' "$dos" "$name"; done
  done < "$tmp/dirs.original"
}

check_end_of_round() {
  local log="$board/gfiles/inst-001.log" final="$tmp/checked.final" expected="$tmp/expected"
  checked_lines > "$final"
  expected_uploads | sort > "$expected"
  [ -z "$(uniq -d "$final")" ] || fail "KRONDELL.001 lists a line twice"
  cmp -s "$final" "$expected" || fail "KRONDELL.001 is not the uploads once each: $(diff "$expected" "$final" | head -5)"
  local reported="$tmp/reported"
  tr -d '\r' < "$log" | sed -n 's/^  Krondelle Scanned \(.*\),$/\1/p' | sort > "$reported"
  local missing
  missing=$(comm -23 <(uniq "$reported") "$final")
  [ -z "$missing" ] || fail "reported as scanned but not recorded: $missing"
  missing=$(comm -13 <(uniq "$reported") "$final")
  [ -z "$missing" ] || fail "recorded but never reported as scanned: $missing"
  # Whole blocks only: each opens and closes with a rule around one message.
  local rules messages
  rules=$(tr -d '\r' < "$log" | grep -c '^\[-=-=' || true)
  messages=$(tr -d '\r' < "$log" | grep -c '^  *Krondelle ' || true)
  [ "$rules" -eq $((2 * messages)) ] || fail "the sysop's log holds a partial block ($rules rules, $messages messages)"
  local retry="$board/gfiles/SCANNED/KRONDELL.ERR"
  [ ! -s "$retry" ] || fail "uploads left to retry: $(tr -d '\r' < "$retry")"
  [ -z "$(ls -A "$board/work")" ] || fail "the scratch folder was left with files"
  cmp -s "$board/home/DIRS.TXT" "$tmp/dirs.baseline" || fail "DIRS.TXT changed"
  checked_total=$((checked_total + $(wc -l < "$final")))
  twice_total=$((twice_total + $(wc -l < "$reported") - $(uniq "$reported" | wc -l)))
}

board="$tmp/board"
: > "$tmp/checked.before"

# The first run rewrites DIRS.TXT (line ends as the run writes them): that
# is the baseline. It and two more, never killed, give the typical
# duration; a backlog's is that of one whole backlog, on a board of its own.
typical_ms=0
if [ "${CRASH_MODE:-run}" = backlog ]; then
  board="$tmp/timing"
  make_board
  start=$(now_ms)
  run_once ""
  typical_ms=$(( $(now_ms) - start ))
  board="$tmp/board"
fi
make_board
for _ in 1 2 3; do
  start=$(now_ms)
  plain=1 run_once ""
  elapsed=$(( $(now_ms) - start ))
  [ "${CRASH_MODE:-run}" = backlog ] || [ "$elapsed" -le "$typical_ms" ] || typical_ms=$elapsed
  [ -f "$tmp/dirs.baseline" ] || cp "$board/home/DIRS.TXT" "$tmp/dirs.baseline"
  check_after_run
  [ "${CRASH_MODE:-run}" = backlog ] && break
done
echo "typical run: ${typical_ms} ms (kill points drawn from 0 to that)"
runs_per_round=$(( (extra_uploads + 11) * 4 + 20 ))

while [ "$kills" -lt "$kills_wanted" ]; do
  round=$((round + 1))
  if [ "$round" -gt 1 ]; then
    make_board
    rm -f "$tmp/dirs.baseline"
    : > "$tmp/checked.before"
    plain=1 run_once ""
    cp "$board/home/DIRS.TXT" "$tmp/dirs.baseline"
    check_after_run
  fi
  round_runs=0 idle=0
  # Two runs in three are killed, so a kill often hits the run that recovers
  # from the last one.
  while [ "$kills" -lt "$kills_wanted" ] && [ "$idle" -eq 0 ]; do
    round_runs=$((round_runs + 1))
    [ "$round_runs" -le "$runs_per_round" ] || fail "the backlog is not worked off after $runs_per_round runs"
    if [ $((RANDOM % 3)) -ne 0 ]; then
      run_once $(( (RANDOM * 32768 + RANDOM) % (typical_ms + 1) ))
    else
      run_once ""
    fi
    check_after_run
    if [ "$run_status" -eq 0 ] && grep -q "No Compressed files found to scan" "$run_out"; then idle=1; fi
  done
  # Work off what is left, with no more kills.
  for ((drain = 0; idle == 0; ++drain)); do
    [ "$drain" -le "$runs_per_round" ] || fail "the backlog is not worked off after the kills"
    run_once ""
    check_after_run
    grep -q "No Compressed files found to scan" "$run_out" && idle=1
  done
  check_end_of_round
  rounds=$((rounds + 1))
done

echo "seed $seed: $kills kills, $runs runs, $rounds boards of $((extra_uploads + 11)) uploads"
# Kills land while the scratch folder holds a run's files often enough
# that some run must have emptied what a killed one left.
[ "$kills" -lt 10 ] || [ "$recoveries" -gt 0 ] || fail "$kills kills and no run emptied a killed run's scratch folder"
echo "scratch clean-ups by hand: 0"
echo "scratch folders emptied after a killed run: $recoveries"
echo "uploads checked: $checked_total"
echo "reported twice in the sysop's log: $twice_total"
