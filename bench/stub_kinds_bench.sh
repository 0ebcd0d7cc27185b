#!/bin/bash
# Tells generated programs from self-extractors as the checker and UNPACK
# do, and prints how many each took for one, whether they differ, how many
# ARJ main header searches gave up, and the time per program.
#
#   bench/stub_kinds_bench.sh [BUILD-FOLDER]     (default: build)
# KRONDELL_BENCH_PROGRAMS sets how many programs (default 2,000).
# Prints figures; checks nothing.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"

cmake --build "$build" --target stub_kinds_bench >/dev/null
"$build/bench/stub_kinds_bench" "${KRONDELL_BENCH_PROGRAMS:-2000}" 1
