#!/bin/sh
# Builds the fuzz targets and runs each for a bounded number of inputs over
# its committed corpus. Exits non-zero when any target crashes, leaks, times
# out or fails to build. CI: sh fuzz/run_short.sh
#   KRONDELL_FUZZ_RUNS   inputs per target (default 20000)
#   KRONDELL_FUZZ_SECONDS  most seconds per target (default 60), so a slow
#                          target bounds the step on a small machine too
#   KRONDELL_FUZZ_BUILD  build folder (default build-fuzz at the top)
set -u
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${KRONDELL_FUZZ_BUILD:-$root/build-fuzz}
runs=${KRONDELL_FUZZ_RUNS:-20000}
seconds=${KRONDELL_FUZZ_SECONDS:-60}
targets="fuzz_arc fuzz_zoo fuzz_arj fuzz_legacy_zip fuzz_zip_directory fuzz_text_lines fuzz_dos_paths fuzz_command_line fuzz_archive_kind fuzz_text_parts fuzz_squeezed fuzz_kinds_table"

. "$here/build.sh"
fuzz_build || exit 1

work=$(mktemp -d "${TMPDIR:-/tmp}/krondell-fuzz-short.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
# The targets run side by side; each is deterministic (-seed=1) on its own.
for t in $targets; do
  mkdir -p "$work/$t" "$build/artifacts/$t"
  # New inputs go to the scratch folder; the committed corpus is only read.
  "$build/$t" -runs="$runs" -max_total_time="$seconds" -seed=1 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$t/" "$work/$t" "$here/corpus/$t" >"$work/$t.log" 2>&1 &
  echo $! >"$work/$t.pid"
done
status=0
for t in $targets; do
  wait "$(cat "$work/$t.pid")"
  rc=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$t.log")
  cov=$(grep -o 'cov: [0-9]*' "$work/$t.log" | tail -1)
  if [ "$rc" -eq 0 ]; then
    printf '%-20s ok     executions %s  %s\n' "$t" "${execs:-?}" "$cov"
  else
    printf '%-20s FAILED (exit %s)\n' "$t" "$rc"
    grep -E 'ERROR|SUMMARY|Test unit written|runtime error' "$work/$t.log" | head -20
    status=1
  fi
done
exit $status
