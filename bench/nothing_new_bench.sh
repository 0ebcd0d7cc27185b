#!/usr/bin/env bash
# Times a krondell run that finds nothing new on a board of D folders with F
# files each and a checked-files log listing every one of them (D*F lines),
# and, for comparison, find | sort | comm over the same folders.
# Usage: bench/nothing_new_bench.sh [D] [F] [runs]   (defaults 100 1000 5)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
krondell="$top/build/krondell"
dirs=${1:-100}
files=${2:-1000}
runs=${3:-5}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
[ -n "${KEEP:-}" ] && trap - EXIT && echo "board in $tmp"
mkdir -p "$tmp"/{bbs,gfiles/SCANNED,home,work}
{ for i in $(seq 1 16); do echo x; done; echo "$tmp/gfiles"; echo x; echo sysop.log; } > "$tmp/bbs/chain.txt"
# The board's folders as krondell watches them: DOS paths on C:, the host's root.
shown_tmp=$(printf 'C:%s' "$tmp" | tr '/a-z' '\\A-Z')
: > "$tmp/home/DIRS.TXT"
log="$tmp/gfiles/SCANNED/KRONDELL.001"
: > "$log"
for d in $(seq -w 1 "$dirs"); do
  folder="$tmp/up/D$d"
  mkdir -p "$folder"
  (cd "$folder" && seq -f "F%05g.ZIP" 1 "$files" | xargs touch)
  echo "$folder" >> "$tmp/home/DIRS.TXT"
  [ "$d" = "$(seq -w 1 "$dirs" | head -1)" ] || printf '\r\n' >> "$log"
  seq -f "$shown_tmp\\UP\\D$d\\F%05g.ZIP" 1 "$files" | sed 's/$/\r/' >> "$log"
done
tr a-z A-Z < "$tmp/home/DIRS.TXT" > "$tmp/home/DIRS.NEW" && mv "$tmp/home/DIRS.NEW" "$tmp/home/DIRS.TXT"
cd "$tmp/home"
median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
time_runs() {
  for _ in $(seq 1 "$runs"); do
    local start end
    start=$(date +%s.%N)
    "$@" > /dev/null
    end=$(date +%s.%N)
    echo "$end - $start" | bc -l
  done | median
}
"$krondell" "$tmp/work" "$tmp/bbs" | tail -n 1
ours=$(time_runs "$krondell" "$tmp/work" "$tmp/bbs")
peak=$( { /usr/bin/time -f '%M' "$krondell" "$tmp/work" "$tmp/bbs" > /dev/null; } 2>&1 | tail -n 1)
tr -d '\r' < "$log" | grep . | sort > "$tmp/logged.sorted"
baseline() { find "$tmp/up" -type f | tr '/a-z' '\\A-Z' | sed 's|^|C:|' | sort | comm -23 - "$tmp/logged.sorted"; }
base=$(time_runs baseline)
printf '%-34s %10s %10s %8s %10s\n' "nothing new, $dirs x $files" "krondell" "baseline" "ratio" "peak KiB"
printf '%-34s %9.3fs %9.3fs %8.2f %10s\n' "($((dirs * files)) log lines)" "$ours" "$base" "$(echo "$ours / $base" | bc -l)" "$peak"
