# Sourced by the shell tests. A test that misses a program it needs stops
# with status 77, which CTest (SKIP_RETURN_CODE 77) reports as skipped.
skip() {
  echo "SKIP: $*"
  exit 77
}

# need_programs NAME...: skips unless every program is on PATH.
need_programs() {
  local program
  for program in "$@"; do
    command -v "$program" >/dev/null || skip "$program is not installed"
  done
}

# The programs scripts/make-demo-board builds the demo board with.
need_demo_board_programs() { need_programs zip arc 7z arj tar; }
