# Sourced by scripts/test and scripts/test-windows.
# ctest_run PRESET BUILD_TREE JOBS: runs the preset's tests, then prints
# (and keeps in BUILD_TREE/ctest-summary.txt) the slowest tests and what was
# skipped and why. Fails when a test failed, or (with CI=true) when a test
# was skipped for want of ../shared/fixtures.
ctest_run() {
  local preset=$1 tree=$2 jobs=$3 status=0
  local junit
  junit="$(pwd)/$tree/ctest-junit.xml"
  ctest --preset "$preset" -j "$jobs" --output-junit "$junit" || status=$?
  ctest --preset "$preset" --show-only=json-v1 > "$tree/ctest-tests.json"
  python3 scripts/ctest-summary "$junit" "$tree/ctest-tests.json" "$preset" | tee "$tree/ctest-summary.txt"
  [ "${PIPESTATUS[0]}" -eq 0 ] || status=1
  return $status
}
