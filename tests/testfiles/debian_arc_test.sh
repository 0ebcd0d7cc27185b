#!/usr/bin/env bash
# ARC archives made here and now by Debian's arc (crunched, and squashed
# with 'q'; stored and packed where those pay), unpacked by PKXARC.EXE to
# exactly the files that went in.
set -euo pipefail
dos_dir=$1
. "$(dirname "$0")/../support/needs.sh"
need_programs arc
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
unset KRONDELL_DRIVES
fail() { echo "FAIL: $*"; exit 1; }
cd "$tmp"
head -c 20000 /dev/urandom > RAND.BIN
head -c 200000 < <(yes "the quick brown fox jumps over the lazy dog") > TEXT.TXT
head -c 30000 /dev/zero | tr '\0' 'A' > RUNS.BIN
printf '\x90\x90\x90\x00\x90ab\x90' > DLE.BIN
seq 1 20000 > NUMBERS.TXT
: > EMPTY.TXT
files="RAND.BIN TEXT.TXT RUNS.BIN DLE.BIN NUMBERS.TXT EMPTY.TXT"
for options in aw awq; do
  arc "$options" "T$options.ARC" $files > /dev/null
  mkdir "out-$options"
  "$dos_dir/PKXARC.EXE" "$tmp/T$options.ARC" "$tmp/out-$options" > log.txt || fail "arc $options: PKXARC exit $? ($(cat log.txt))"
  for f in $files; do cmp -s "$f" "out-$options/$f" || fail "arc $options: $f differs"; done
done
echo "Debian arc archives (crunched and squashed) unpacked exactly"
