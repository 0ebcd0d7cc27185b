#!/usr/bin/env bash
# Every manual page renders without a warning from groff (-ww: all of
# them), so what the sysop reads is what was written.
#   manual_pages_test.sh BUILD_FOLDER SOURCE_FOLDER ...
set -euo pipefail
source_dir=$2
. "$source_dir/tests/support/needs.sh"
need_programs groff
status=0
for page in "$source_dir"/docs/*.[1-8]; do
  warnings=$(LC_ALL=C.UTF-8 groff -man -ww -z "$page" 2>&1) || true
  if [ -n "$warnings" ]; then
    echo "FAIL: $(basename "$page"):"
    printf '%s\n' "$warnings" | head -20
    status=1
  fi
  # A control byte in the source (a form feed where \f was meant) renders
  # as something else without a warning.
  control=$(LC_ALL=C grep -nP '[\x00-\x08\x0b-\x1f\x7f]' "$page" | head -3) || true
  if [ -n "$control" ]; then
    echo "FAIL: $(basename "$page") holds control bytes: $control"
    status=1
  fi
done
[ "$status" -ne 0 ] || echo "every manual page renders without warnings"
exit $status
