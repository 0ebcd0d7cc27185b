#!/usr/bin/env bash
# What one start of SCAN.EXE costs, as a backlog pays it once per upload:
# the median wall time of N runs of SCAN.EXE printing its usage (the
# loader's work and no more), of a scan of a one-file folder through a
# clamd of its own on a tiny database, and of the same scan in-process, for
# each SCAN.EXE named; with them the libraries each one links. The paths
# are DOS paths on a drive mapped to the bench's folder, as krondell passes
# them, and /bin/true's start is the floor under them all.
# Usage: bench/scan_start_bench.sh [runs] [SCAN.EXE ...]
#   (defaults: 50 runs; build/dos/SCAN.EXE). Name an older build's
#   SCAN.EXE beside the new one to compare them.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-50}
shift || true
programs=("$@")
[ ${#programs[@]} -gt 0 ] || programs=("$top/build/dos/SCAN.EXE")
for program in "${programs[@]}"; do
  [ -x "$program" ] || { echo "no program at $program (build first: bash scripts/setup)" >&2; exit 1; }
done
clamd_program=$(command -v clamd || echo /usr/sbin/clamd)
[ -x "$clamd_program" ] || { echo "clamd is not installed (clamav-daemon)" >&2; exit 1; }
command -v clamdscan > /dev/null || { echo "clamdscan is not installed" >&2; exit 1; }

# An 8.3-valid folder name, so the paths are plain DOS paths.
tmp=$(mktemp -d /tmp/SS_XXXXX)
clamd_pid=
cleanup() {
  if [ -n "$clamd_pid" ]; then
    kill "$clamd_pid" 2> /dev/null || true
    wait "$clamd_pid" 2> /dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
unset KRONDELL_TOOLS KRONDELL_CLAMD KRONDELL_CLAMD_NOTE KRONDELL_SIGNATURES || true
export KRONDELL_DRIVES="C=$tmp"
export LC_ALL=C

# ---- a tiny database, a clamd that loaded it, a folder of one file
python3 "$top/bench/make_signatures.py" "$tmp/DB" 100 > /dev/null
mkdir -p "$tmp/CLAMD" "$tmp/UP"
printf 'nothing to see here\r\n' > "$tmp/UP/README.TXT"
socket="$tmp/CLAMD/clamd.sock"
cat > "$tmp/CLAMD/clamd.conf" << EOF
LocalSocket $socket
DatabaseDirectory $tmp/DB
TemporaryDirectory $tmp/CLAMD
PidFile $tmp/CLAMD/clamd.pid
AlertEncrypted yes
AlertExceedsMax yes
Foreground yes
EOF
"$clamd_program" -c "$tmp/CLAMD/clamd.conf" > "$tmp/CLAMD/clamd.out" 2>&1 &
clamd_pid=$!
for _ in $(seq 1 600); do
  kill -0 "$clamd_pid" 2> /dev/null || { cat "$tmp/CLAMD/clamd.out" >&2; echo "clamd exited" >&2; exit 1; }
  [ -S "$socket" ] && clamdscan -c "$tmp/CLAMD/clamd.conf" --ping 1 > /dev/null 2>&1 && break
  sleep 0.1
done
[ -S "$socket" ] || { echo "clamd did not answer" >&2; exit 1; }

# ---- timing: median milliseconds of $runs runs, after one to warm up
median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
median_ms() {
  local start end
  "$@" > /dev/null 2>&1 || true
  for _ in $(seq 1 "$runs"); do
    start=$EPOCHREALTIME
    "$@" > /dev/null 2>&1 || true
    end=$EPOCHREALTIME
    echo "($end - $start) * 1000" | bc -l
  done | median
}
# A scan whose exit says anything but clean stops the bench: its figure
# would time a failure.
clean_scan() {
  local status=0
  "$@" > /dev/null 2>&1 || status=$?
  [ "$status" -eq 0 ] || { echo "scan failed ($status): $*" >&2; tail -n 8 "$tmp/SCAN.REP" >&2; exit 1; }
}

printf '%-44s %9s %9s %9s %6s %10s\n' "SCAN.EXE ($runs runs, median ms)" "start" "clamd" "in-proc" "libs" "libclamav"
printf '%-44s %9.2f\n' "/bin/true" "$(median_ms /bin/true)"
for program in "${programs[@]}"; do
  # Assignments before a function reach the program, with no env run timed.
  KRONDELL_CLAMD=$socket clean_scan "$program" 'C:\UP' /REPORT 'C:\SCAN.REP'
  KRONDELL_SIGNATURES=$tmp/DB clean_scan "$program" 'C:\UP' /REPORT 'C:\SCAN.REP'
  start=$(median_ms "$program")
  through_clamd=$(KRONDELL_CLAMD=$socket median_ms "$program" 'C:\UP' /REPORT 'C:\SCAN.REP')
  in_process=$(KRONDELL_SIGNATURES=$tmp/DB median_ms "$program" 'C:\UP' /REPORT 'C:\SCAN.REP')
  libraries=$(ldd "$program" | grep -c '=>' || true)
  linked=$(ldd "$program" | grep -q libclamav && echo linked || echo "not linked")
  label=$program
  [ ${#label} -le 44 ] || label="...${label: -41}"
  printf '%-44s %9.2f %9.2f %9.2f %6s %10s\n' "$label" "$start" "$through_clamd" "$in_process" "$libraries" "$linked"
done
