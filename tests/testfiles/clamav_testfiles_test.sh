#!/usr/bin/env bash
# ClamAV's harmless test program, packed by other tools (Debian's
# clamav-testfiles): PKUNZIP.EXE unpacks every ZIP of it (deflate, implode,
# Deflate64, bzip2) to the very program, and SCAN.EXE finds it there with a
# signature made from the program's own hash.
set -euo pipefail
dos_dir=$1
files=/usr/share/clamav-testfiles
. "$(dirname "$0")/../support/needs.sh"
[ -f "$files/clam.exe" ] || skip "clamav-testfiles is not installed"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
unset KRONDELL_DRIVES
fail() { echo "FAIL: $*"; exit 1; }
want=$(sha256sum < "$files/clam.exe" | cut -d' ' -f1)
printf '%s:%s:Krondell.Test.ClamExe\n' "$(md5sum < "$files/clam.exe" | cut -d' ' -f1)" \
  "$(stat -c %s "$files/clam.exe")" > "$tmp/clam.hdb"
checked=0
for archive in clam.zip clam.impl.zip clam.d64.zip clam.bz2.zip; do
  [ -f "$files/$archive" ] || continue
  out="$tmp/out-$archive"
  mkdir "$out"
  "$dos_dir/PKUNZIP.EXE" "$files/$archive" "$out" > "$tmp/log" || fail "$archive: PKUNZIP exit $? ($(cat "$tmp/log"))"
  found=no
  for f in "$out"/*; do [ "$(sha256sum < "$f" | cut -d' ' -f1)" = "$want" ] && found=yes; done
  [ $found = yes ] || fail "$archive: the unpacked program differs from clam.exe"
  status=0
  KRONDELL_SIGNATURES="$tmp/clam.hdb" "$dos_dir/SCAN.EXE" "$out" /REPORT "$tmp/report.txt" > /dev/null || status=$?
  [ $status -eq 1 ] || fail "$archive: SCAN.EXE exit $status, expected 1"
  checked=$((checked + 1))
done
[ $checked -gt 0 ] || fail "no test archive found"
grep -q "Krondell.Test.ClamExe" "$tmp/report.txt" || fail "the report does not name the finding"
echo "$checked clamav-testfiles archives unpacked and scanned"
