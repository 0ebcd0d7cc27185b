#!/bin/sh
# Long fuzzing for people: every target at once, one process each, for
# KRONDELL_FUZZ_SECONDS (default 1800) or 10 million inputs. New inputs
# collect in build-fuzz/corpus-work/<target> (the committed corpus is only
# read); crashes land in build-fuzz/artifacts/<target>/.
#   sh fuzz/run_long.sh           fuzz, then print executions and coverage
#   sh fuzz/run_long.sh --merge   fold corpus-work into fuzz/corpus, minimised
set -u
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${KRONDELL_FUZZ_BUILD:-$root/build-fuzz}
seconds=${KRONDELL_FUZZ_SECONDS:-1800}
targets=${KRONDELL_FUZZ_TARGETS:-"fuzz_arc fuzz_zoo fuzz_arj fuzz_legacy_zip fuzz_zip_directory fuzz_text_lines fuzz_dos_paths fuzz_command_line fuzz_archive_kind fuzz_text_parts fuzz_squeezed fuzz_kinds_table"}

. "$here/build.sh"
fuzz_build || exit 1

if [ "${1:-}" = "--merge" ]; then
  # Keeps the seed-* files (from make_seeds.py) and, of the rest, the fewest
  # that still reach every edge reached so far.
  for t in $targets; do
    mkdir -p "$here/corpus/$t" "$build/corpus-work/$t"
    merged=$(mktemp -d) || exit 1
    "$build/$t" -merge=1 -use_counters=0 -timeout=10 "$merged" "$here/corpus/$t" "$build/corpus-work/$t" \
      >"$build/$t.merge.log" 2>&1 || { echo "$t: merge failed, see $build/$t.merge.log"; exit 1; }
    for seed in "$here/corpus/$t"/seed-*; do
      [ -f "$seed" ] || continue
      rm -f "$merged/$(sha1sum "$seed" | cut -c1-40)"
      cp "$seed" "$merged/"
    done
    rm -rf "$here/corpus/$t" && mv "$merged" "$here/corpus/$t" && chmod 755 "$here/corpus/$t"
    echo "$t: $(ls "$here/corpus/$t" | wc -l) files, $(du -sk --apparent-size "$here/corpus/$t" | cut -f1) KiB"
  done
  exit 0
fi

for t in $targets; do
  mkdir -p "$build/corpus-work/$t" "$build/artifacts/$t" "$here/corpus/$t"
  "$build/$t" -runs=10000000 -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/$t/" \
    "$build/corpus-work/$t" "$here/corpus/$t" >"$build/$t.long.log" 2>&1 &
  echo "$t: pid $! log $build/$t.long.log"
done
wait

status=0
for t in $targets; do
  log=$build/$t.long.log
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  first=$(grep -o 'INITED cov: [0-9]*' "$log" | grep -o '[0-9]*$')
  last=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*$')
  printf '%-20s executions %-10s coverage %s -> %s' "$t" "${execs:-?}" "${first:-?}" "${last:-?}"
  if grep -q -E '^==[0-9]+==ERROR|runtime error|deadly signal' "$log"; then
    printf '  CRASH: %s\n' "$(grep -o 'Test unit written to .*' "$log" | head -1)"
    status=1
  else
    printf '\n'
  fi
done
exit $status
