#!/usr/bin/env bash
# The Windows build has no libarchive and no liblhasa: PKUNZIP.EXE and
# UNPACK.EXE leave evidence for what only those libraries read (a bzip2 ZIP
# entry, LZH, 7Z, the single-stream compressors), so such an upload never
# reads clean, while ARJ, our own reader, still unpacks. Each archive lies
# in a folder that already holds a file, as when it came out of another.
#   unpack_without_libraries_test.sh BUILD_FOLDER SOURCE_FOLDER WINE WINEPREFIX
set -euo pipefail
build=$1
source_dir=$2
wine=$3
prefix=$4
. "$source_dir/tests/windows/wine_support.sh"
need_programs zip lha 7z tar arj

cd "$tmp"
seq 1 2000 > BIG.TXT
zip -q -Z bzip2 BZIP2.ZIP BIG.TXT
lha a GAMES.LZH BIG.TXT >/dev/null
7z a -bd -bso0 TOOLS.7Z BIG.TXT
tar czf SOURCE.TGZ BIG.TXT
arj a -y OLDGAME.ARJ BIG.TXT >/dev/null

# archive, tool, exit status, what is left: the evidence's reason, or the
# member unpacked.
cases="BZIP2.ZIP|PKUNZIP|1|reason: unsupported method
GAMES.LZH|UNPACK|1|reason: LZH is not unpacked by this build
TOOLS.7Z|UNPACK|1|reason: 7Z is not unpacked by this build
SOURCE.TGZ|UNPACK|1|reason: GZIP is not unpacked by this build
OLDGAME.ARJ|UNPACK|0|BIG.TXT"
while IFS='|' read -r archive tool status left; do
  dest="$tmp/dest"
  rm -rf "$dest"
  mkdir "$dest"
  echo "unpacked earlier" > "$dest/EARLIER.TXT"
  got=0
  on_wine "$build/dos/$tool.EXE" "$(windows "$tmp/$archive")" "$(windows "$dest")" > "$tmp/out" || got=$?
  [ "$got" -eq "$status" ] || fail "$tool $archive: exit status $got, expected $status: $(cat "$tmp/out")"
  if [ "$status" -eq 0 ]; then
    cmp -s "$dest/$left" BIG.TXT || fail "$tool $archive: $left not unpacked whole"
    [ ! -e "$dest/_INCMPL.000" ] || fail "$tool $archive: evidence left for a whole unpack"
  else
    [ -f "$dest/_INCMPL.000" ] || fail "$tool $archive: no evidence left"
    tr -d '\r' < "$dest/_INCMPL.000" | grep -q "^$left" || fail "$tool $archive: evidence without '$left'"
  fi
done <<< "$cases"
echo "PASS"
