#!/usr/bin/env bash
# Times the watch on a burst: W writers at once put N uploads in all (one
# in five infected) into two watched folders, each written in three pieces
# through one descriptor, while krondell --watch runs; it reports how long
# until every upload was checked, the rate, the delay from an upload's last
# write to its record (median and slowest), and that each was checked once.
# Usage: bench/watch_bench.sh [N] [W] [settle ms]   (defaults 1000 4 300)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
krondell="${KRONDELL:-$top/build/krondell}"
uploads=${1:-1000}
writers=${2:-4}
settle=${3:-300}
tmp=$(mktemp -d)
watch_pid=
cleanup() {
  [ -n "$watch_pid" ] && kill -TERM "$watch_pid" 2>/dev/null && wait "$watch_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
bash "$top/scripts/make-demo-board" "$tmp/bbs" >/dev/null
board="$tmp/bbs"
folders=("$board/files/uploads" "$board/files/shareware")
records="$board/gfiles/SCANNED/KRONDELL.JSONL"
mkdir -p "$tmp/src"
cp "${folders[0]}/clean.zip" "${folders[0]}/eicar.zip" "$tmp/src/"
export KRONDELL_SIGNATURES="${KRONDELL_SIGNATURES:-$top/tests/fixtures/signatures/krondell-demo.ndb}"
export KRONDELL_SETTLE_MS=$settle TMPDIR="$tmp"
record_count() {
  [ -f "$records" ] || { echo 0; return; }
  wc -l <"$records"
}
now_ms() { echo $(($(date +%s%N) / 1000000)); }

(cd "$board/home" && exec "$krondell" --watch "$board/work" "$board/bbs") >"$tmp/watch.out" 2>&1 &
watch_pid=$!
until [ "$(record_count)" -ge 11 ]; do sleep 0.1; done  # the demo backlog
base=$(record_count)

write_in_pieces() {
  local from=$1 to=$2 size third fd
  size=$(stat -c %s "$from")
  third=$((size / 3 + 1))
  exec {fd}>"$to"
  head -c "$third" "$from" >&"$fd"
  tail -c +$((third + 1)) "$from" | head -c "$third" >&"$fd"
  tail -c +$((2 * third + 1)) "$from" >&"$fd"
  exec {fd}>&-
}
start=$(now_ms)
pids=()
for ((w = 1; w <= writers; ++w)); do
  (
    for ((i = w; i <= uploads; i += writers)); do
      kind=clean
      [ $((i % 5)) -eq 0 ] && kind=eicar
      path="${folders[i % 2]}/b$i.zip"
      write_in_pieces "$tmp/src/$kind.zip" "$path"
      echo "$path $(now_ms)" >>"$tmp/written.$w"
    done
  ) &
  pids+=($!)
done
wait "${pids[@]}"
written=$(now_ms)
until [ "$(record_count)" -ge $((base + uploads)) ]; do sleep 0.1; done
done_at=$(now_ms)

# Each upload's delay: from its last write to the time its record names
# (whole seconds: the record's time has no finer one).
cat "$tmp"/written.* | sort >"$tmp/written"
tail -n +$((base + 1)) "$records" | sed -n 's/^{"time":"\([^"]*\)".*"host_path":"\([^"]*\)".*/\2 \1/p' | sort >"$tmp/recorded"
join "$tmp/written" "$tmp/recorded" | while read -r path wrote at; do
  delay=$(($(date -d "$at" +%s) * 1000 - wrote))
  echo $((delay < 0 ? 0 : delay))
done | sort -n >"$tmp/delays"
twice=$(cut -d' ' -f1 "$tmp/recorded" | uniq -d | wc -l)
median=$(awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }' "$tmp/delays")
slowest=$(tail -1 "$tmp/delays")
elapsed=$((done_at - start))
printf '%-38s %10s %10s %12s %12s %8s\n' "watch, $uploads uploads by $writers writers" "written" "checked" "checks/s" "delay med/max" "twice"
printf '%-38s %9.1fs %9.1fs %12.1f %6ss/%ss %8s\n' "(settle $settle ms)" "$(echo "($written - $start) / 1000" | bc -l)" \
  "$(echo "$elapsed / 1000" | bc -l)" "$(echo "$uploads * 1000 / $elapsed" | bc -l)" \
  "$(echo "$median / 1000" | bc)" "$(echo "$slowest / 1000" | bc)" "$twice"
