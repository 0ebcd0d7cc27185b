#!/usr/bin/env bash
# The Windows unpacker under Wine against the Linux one built from the same
# sources (Debian's libarchive and liblhasa there, static builds of their
# Debian sources here), over every archive of one fixture folder that the
# collection's manifests list: the same exit status, the same files under
# the same DOS names with the same bytes, the same origin record (less the
# archive's path, given as each host spells it) and evidence naming the
# same members for the same reasons. The archives the two read apart are
# listed below with why, and what the Windows run must do instead.
#   unpack_differential_under_wine_test.sh BUILD_FOLDER SOURCE_FOLDER WINE WINEPREFIX LINUX_TOOLS TOOL FOLDER
set -euo pipefail
build=$1
source_dir=$2
wine=$3
prefix=$4
linux_tools=$5
tool=$6
folder=$7
. "$source_dir/tests/windows/wine_support.sh"
[ -x "$linux_tools/$tool.EXE" ] || fail "no Linux $tool.EXE in $linux_tools"
collection=$source_dir/tests/fixtures/collection
archives=$(cat "$collection/MANIFEST.tsv" "$collection/MANIFEST-formats.tsv" | cut -f1 | grep "^$folder/" | sort -u)
[ -n "$archives" ] || fail "the manifests list no archive in $folder/"

# Archives the two builds read apart: the archive, then how.
#   separators: libarchive on Windows reads a CAB name outside ASCII
#     through the ANSI code page and turns each '\' in it into '/', even
#     the second byte of a CP932 character; in Linux's C locale the name
#     keeps its bytes. Compared with '\' and '/' taken as one; the DOS
#     names and the bytes agree.
#   dies-on-linux: libarchive 3.6.2 goes wrong in this cabinet's LZX data:
#     glibc stops the Linux tool at a bad free (a signal); the Windows one
#     reports the damage or dies too (Wine then gives exit status 0),
#     depending on how the library was compiled. Either way the archive
#     must not read clean: no member unpacked, and a failing exit status
#     or the evidence the tool reserved at its start.
#   link-text: a RAR 5 symlink whose target is beyond ASCII: libarchive gives
#     its target in UTF-8 on Linux (UNPACK reads in C.UTF-8), while the
#     Windows C runtime has no UTF-8 locale for it and gives none; the link
#     is kept as its target's text either way, never followed. Compared
#     without the kept links' bytes.
known_differences="cab/la_cab_filename_cp932.cab separators
cab/la_cab_lzx_oob.cab dies-on-linux
rar/la_rar5_unicode.rar link-text"
how_apart() { sed -n "s|^$1 ||p" <<< "$known_differences"; }

# comparable FOLDER: what a run left, less what names the host: the
# archive field of the origin record's lines and the archive line of each
# evidence file. Evidence is listed by its text, not its number.
comparable() {
  local file name
  for file in "$1"/*; do
    [ -e "$file" ] || continue
    name=${file##*/}
    case "$name" in
      _ORIGIN.TXT) echo "== $name"; tr -d '\r' < "$file" | awk -F'\t' -v OFS='\t' 'NF > 2 { $3 = "-" } { print }' ;;
      _INCMPL.*) echo "== evidence"; tr -d '\r' < "$file" | grep -v '^archive: ' ;;
      *) echo "== $name $(sha256sum < "$file" | cut -d' ' -f1)" ;;
    esac
  done
}

# reported_unread STATUS FOLDER: nothing unpacked into FOLDER, and the run
# said so by its status or by evidence.
reported_unread() {
  ! find "$2" -type f ! -name '_INCMPL.*' ! -name _ORIGIN.TXT | grep -q . &&
    { [ "$1" -ne 0 ] || find "$2" -type f -name '_INCMPL.*' | grep -q .; }
}

failures=0
count=0
while read -r archive; do
  count=$((count + 1))
  work=$tmp/$count
  mkdir -p "$work/linux" "$work/windows"
  linux_status=0
  # In a shell of its own, which says into the log when the tool dies.
  # Without the second readers (7-Zip, unar, cabextract), which Windows
  # does not have: both sides read with libarchive alone.
  (env -u KRONDELL_DRIVES PATH=/nonexistent "$linux_tools/$tool.EXE" "$collection/$archive" "$work/linux"; exit $?) \
    > "$work/linux.out" 2>&1 || linux_status=$?
  windows_status=0
  on_wine "$build/dos/$tool.EXE" "$(windows "$collection/$archive")" "$(windows "$work/windows")" \
    > "$work/windows.out" 2>&1 || windows_status=$?
  apart=$(how_apart "$archive")
  if [ "$apart" = dies-on-linux ] && [ "$linux_status" -ge 128 ]; then
    if ! reported_unread "$windows_status" "$work/windows"; then
      failures=$((failures + 1))
      echo "DIFFERS: $archive (the Linux tool died; exit status $windows_status under Wine, leaving" \
           "$(ls "$work/windows" | tr '\n' ' '))"
    fi
    continue
  fi
  comparable "$work/linux" | LC_ALL=C sort > "$work/linux.left"
  comparable "$work/windows" | LC_ALL=C sort > "$work/windows.left"
  if [ "$apart" = separators ]; then
    sed -i 's|\\\\|/|g' "$work/linux.left" "$work/windows.left"
  fi
  if [ "$apart" = link-text ]; then
    links=$(sed -n 's/^F\t\([^\t]*\)\t.*\tlink, kept as its target\t.*/\1/p' "$work/linux.left" | sort -u)
    for link in $links; do
      sed -i -e "/^== $link /d" -e "/^F\t$link\t/s/\t[0-9]*\$//" "$work/linux.left" "$work/windows.left"
    done
  fi
  if [ "$linux_status" -ne "$windows_status" ] || ! cmp -s "$work/linux.left" "$work/windows.left"; then
    failures=$((failures + 1))
    echo "DIFFERS: $archive (exit status $linux_status on Linux, $windows_status under Wine)"
    diff -u --label Linux --label Windows "$work/linux.left" "$work/windows.left" | head -n 40 || true
  fi
done <<< "$archives"
[ "$failures" -eq 0 ] ||
  fail "$failures of $count archives in $folder/ differ between the Linux and the Windows $tool.EXE"
echo "PASS: $count archives in $folder/ unpack alike"
