#!/usr/bin/env bash
# The Windows PKUNZIP.EXE and UNPACK.EXE read what libarchive and liblhasa
# read on Linux: a ZIP entry of each method left to libarchive, LZH, 7Z,
# tar through each compressor, a single zstd stream; and ARJ, our own
# reader, as before. Each archive lies in a folder that already holds a
# file, as when it came out of another, and unpacks whole beside it.
#   unpack_with_libraries_test.sh BUILD_FOLDER SOURCE_FOLDER WINE WINEPREFIX
set -euo pipefail
build=$1
source_dir=$2
wine=$3
prefix=$4
. "$source_dir/tests/windows/wine_support.sh"
need_programs zip lha 7z tar arj zstd python3

cd "$tmp"
seq 1 2000 > BIG.TXT
# zip_entry METHOD PACKED ZIP: a ZIP of BIG.TXT alone, its data PACKED as
# given (Info-ZIP and 7-Zip write no XZ or Zstd entries).
zip_entry() {
  python3 - "$@" <<'PY'
import struct, sys, zlib
method, packed_path, out = int(sys.argv[1]), sys.argv[2], sys.argv[3]
data = open("BIG.TXT", "rb").read()
packed = open(packed_path, "rb").read()
name = b"BIG.TXT"
crc = zlib.crc32(data)
local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 63, 0, method, 0, 0x21, crc, len(packed), len(data), len(name), 0)
central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 63, 63, 0, method, 0, 0x21, crc, len(packed), len(data),
                      len(name), 0, 0, 0, 0, 0, 0)
end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(central) + len(name),
                  len(local) + len(name) + len(packed), 0)
open(out, "wb").write(local + name + packed + central + name + end)
PY
}
python3 -c 'import lzma, sys; sys.stdout.buffer.write(lzma.compress(open("BIG.TXT", "rb").read()))' > BIG.XZ
zstd -q -c BIG.TXT > BIG.ZST
# SOURCE.TAR holds BIG.TXT; compressed_with MODULE FILE: it through one
# of Python's compressors (gzip, bz2, lzma), which need no program of
# their own.
tar cf SOURCE.TAR BIG.TXT
compressed_with() {
  python3 -c 'import importlib, sys
sys.stdout.buffer.write(importlib.import_module(sys.argv[1]).compress(open("SOURCE.TAR", "rb").read()))' "$1" > "$2"
}

# archive, tool, the member it must leave, the file here that member
# equals, how the archive is made.
cases="BZIP2.ZIP|PKUNZIP|BIG.TXT|BIG.TXT|zip -q -Z bzip2 BZIP2.ZIP BIG.TXT
LZMA.ZIP|PKUNZIP|BIG.TXT|BIG.TXT|7z a -bd -bso0 -tzip -mm=LZMA LZMA.ZIP BIG.TXT
PPMD.ZIP|PKUNZIP|BIG.TXT|BIG.TXT|7z a -bd -bso0 -tzip -mm=PPMd PPMD.ZIP BIG.TXT
XZ.ZIP|PKUNZIP|BIG.TXT|BIG.TXT|zip_entry 95 BIG.XZ XZ.ZIP
ZSTD.ZIP|PKUNZIP|BIG.TXT|BIG.TXT|zip_entry 93 BIG.ZST ZSTD.ZIP
GAMES.LZH|UNPACK|BIG.TXT|BIG.TXT|lha a GAMES.LZH BIG.TXT > /dev/null
TOOLS.7Z|UNPACK|BIG.TXT|BIG.TXT|7z a -bd -bso0 TOOLS.7Z BIG.TXT
PPMD.7Z|UNPACK|BIG.TXT|BIG.TXT|7z a -bd -bso0 -m0=PPMd PPMD.7Z BIG.TXT
SOURCE.TAR|UNPACK|BIG.TXT|BIG.TXT|true
SOURCE.TGZ|UNPACK|SOURCE.TAR|SOURCE.TAR|compressed_with gzip SOURCE.TGZ
SOURCE.TBZ|UNPACK|SOURCE.TAR|SOURCE.TAR|compressed_with bz2 SOURCE.TBZ
SOURCE.TXZ|UNPACK|SOURCE.TAR|SOURCE.TAR|compressed_with lzma SOURCE.TXZ
BIG.TXT.zst|UNPACK|BIG.TXT|BIG.TXT|zstd -q -c BIG.TXT > BIG.TXT.zst
OLDGAME.ARJ|UNPACK|BIG.TXT|BIG.TXT|arj a -y OLDGAME.ARJ BIG.TXT > /dev/null"
while IFS='|' read -r archive tool member content make; do
  eval "$make"
  dest="$tmp/dest"
  rm -rf "$dest"
  mkdir "$dest"
  echo "unpacked earlier" > "$dest/EARLIER.TXT"
  got=0
  on_wine "$build/dos/$tool.EXE" "$(windows "$tmp/$archive")" "$(windows "$dest")" > "$tmp/out" || got=$?
  [ "$got" -eq 0 ] || fail "$tool $archive: exit status $got: $(cat "$tmp/out")"
  cmp -s "$dest/$member" "$content" || fail "$tool $archive: $member not unpacked whole: $(ls "$dest" | tr "\n" " ")"
  [ "$(cat "$dest/EARLIER.TXT")" = "unpacked earlier" ] || fail "$tool $archive: the file already there changed"
  [ ! -e "$dest/_INCMPL.000" ] || fail "$tool $archive: evidence left for a whole unpack: $(cat "$dest/_INCMPL.000")"
done <<< "$cases"
echo "PASS"
