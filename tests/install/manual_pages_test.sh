#!/usr/bin/env bash
# Every manual page renders without a warning from groff (-ww: all of
# them), so what the sysop reads is what was written; for Linux and for
# the Windows package, each in its own terms.
#   manual_pages_test.sh BUILD_FOLDER SOURCE_FOLDER ...
set -euo pipefail
source_dir=$2
. "$source_dir/tests/support/needs.sh"
need_programs groff
status=0
for page in "$source_dir"/docs/*.[1-8]; do
  # As Linux installs it, and as the Windows package renders it (the
  # register windows at 1: Windows' paths, hook and clamd).
  for windows in 0 1; do
    warnings=$(LC_ALL=C.UTF-8 groff -man -ww -z -rwindows=$windows "$page" 2>&1) || true
    if [ -n "$warnings" ]; then
      echo "FAIL: $(basename "$page") (windows=$windows):"
      printf '%s\n' "$warnings" | head -20
      status=1
    fi
  done
  # The pages the Windows package renders (the FTP hook is Linux's alone).
  linux_paths=
  case $(basename "$page") in
    krondell.1|krondell-upload.1)
      # Plain text, as the Windows package renders it: no overstrikes.
      linux_paths=$(LC_ALL=C.UTF-8 groff -man -Tutf8 -P-cbou -rwindows=1 "$page" 2>/dev/null |
                      grep -nE '/(usr|srv|etc|var)/|/bin/bash' | head -3) || true ;;
  esac
  if [ -n "$linux_paths" ]; then
    echo "FAIL: $(basename "$page") for Windows names Linux paths: $linux_paths"
    status=1
  fi
  windows_paths=$(LC_ALL=C.UTF-8 groff -man -Tutf8 -P-cbou "$page" 2>/dev/null | grep -n 'krondell-upload\.exe' | head -3) || true
  if [ -n "$windows_paths" ]; then
    echo "FAIL: $(basename "$page") for Linux names the Windows hook: $windows_paths"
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
