#!/usr/bin/env bash
# UNPACK.EXE against the everyday tools on the same archives: a TGZ, a 7Z
# and an LZH of 400 text files (11 MB), median wall time of several runs.
#   bench/unpack_bench.sh [runs]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
unpack="$top/build/dos/UNPACK.EXE"
runs=${1:-5}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/src"
for i in $(seq 1 400); do head -c 20000 /dev/urandom | base64 > "$tmp/src/f$i.txt"; done
(cd "$tmp" && tar czf big.tgz src && 7z a -bd -bso0 big.7z src && cd src && lha a ../big.lzh ./*.txt > /dev/null)

median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
# Runs a command line `runs` times in a fresh output folder; the median.
time_runs() {
  for _ in $(seq 1 "$runs"); do
    rm -rf "$tmp/out" && mkdir "$tmp/out"
    local start end
    start=$(date +%s%N)
    (cd "$tmp" && eval "$1") > /dev/null 2>&1
    end=$(date +%s%N)
    echo $(( (end - start) / 1000 ))
  done | median
}
export KRONDELL_DRIVES="C=$tmp"
row() {  # label ours baseline-label baseline
  local ours base
  ours=$(time_runs "$2")
  base=$(time_runs "$4")
  printf '%-22s %9.3f s  %-26s %9.3f s  %6.2f\n' "$1" "$(bc -l <<< "$ours / 1000000")" "$3" \
    "$(bc -l <<< "$base / 1000000")" "$(bc -l <<< "$ours / $base")"
}
printf '%-22s %11s  %-26s %11s  %6s\n' "archive" "UNPACK.EXE" "baseline" "" "ratio"
row "TGZ, 400 files" "'$unpack' C:\\\\BIG.TGZ C:\\\\OUT" "bsdtar -xf" "bsdtar -xf big.tgz -C out"
row "TGZ, 400 files" "'$unpack' C:\\\\BIG.TGZ C:\\\\OUT" "tar -xzf" "tar -xzf big.tgz -C out"
row "7Z, 400 files" "'$unpack' C:\\\\BIG.7Z C:\\\\OUT" "7z x" "7z x -y -oout big.7z"
row "LZH, 400 files" "'$unpack' C:\\\\BIG.LZH C:\\\\OUT" "lha x (jlha)" "cd out && lha x ../big.lzh"
