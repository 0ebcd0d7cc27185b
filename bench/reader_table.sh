#!/usr/bin/env bash
# Which reader reads which archive of the fixture collection, by kind:
# krondell's own unpackers (alone and with their second readers) against
# 7z, unar, bsdtar and the format's own tools, each run under `timeout 60`.
# Prints a markdown table and writes it to bench/READERS.md.
#   bash bench/reader_table.sh [BUILD_DIR] [FIXTURES_DIR]
# BUILD_DIR (default build) must hold the built programs in dos/;
# READER_TABLE_JOBS sets the parallel runs (default 3).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
fixtures=${2:-/work/shared/fixtures}
PYTHONDONTWRITEBYTECODE=1 exec python3 bench/reader_table.py --build "$build" --fixtures "$fixtures" \
  --jobs "${READER_TABLE_JOBS:-3}" --out bench/READERS.md
