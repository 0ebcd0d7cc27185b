#!/bin/sh
# Configures and builds the fuzz targets (the fuzz preset: clang 14, the
# project's libraries with coverage) in $build; sourced by run_short.sh and
# run_long.sh after they set root and build. Returns non-zero on failure.
fuzz_build() {
  case $build in /*) ;; *) build=$(pwd)/$build ;; esac
  # A build-fuzz/ left by the time fuzz/ was a project of its own names
  # another source folder in its cache; start that one afresh.
  if [ -f "$build/CMakeCache.txt" ] &&
     ! grep -qxF "CMAKE_HOME_DIRECTORY:INTERNAL=$(cd "$root" && pwd -P)" "$build/CMakeCache.txt"; then
    rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
  fi
  (cd "$root" && cmake --preset fuzz -B "$build") >/dev/null || return 1
  cmake --build "$build" --target krondell_fuzzers -j "$(nproc)" >/dev/null ||
    { cmake --build "$build" --target krondell_fuzzers; return 1; }
}
