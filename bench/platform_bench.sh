#!/bin/bash
# Times directory search and name look-ups over a folder of 50,000 files
# (half valid 8.3 names, half long names shown under aliases).
#
#   bench/platform_bench.sh [BUILD-FOLDER]     (default: build)
# Prints figures; checks nothing.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
count="${KRONDELL_BENCH_FILES:-50000}"

if [[ ! -x "$build/bench/platform_bench" ]]; then
  cmake --build "$build" --target platform_bench >/dev/null
fi

work="$(mktemp -d /tmp/krondell-bench-XXXXXX)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/files"

start=$(date +%s%N)
half=$((count / 2))
( cd "$work/files"
  seq -f 'F%07g.TXT' 1 "$half" | xargs touch
  seq -f 'upload file %g.zip' 1 $((count - half)) | tr '\n' '\0' | xargs -0 touch )
made=$(date +%s%N)
echo "created $(ls -U "$work/files" | wc -l) files in $(( (made - start) / 1000000 )) ms"

cd "$work"
KRONDELL_DRIVES="C=$work" KRONDELL_TOOLS="$work" "$build/bench/platform_bench" 'C:\FILES'
