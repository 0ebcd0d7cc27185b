#!/usr/bin/env bash
# krondell.exe end to end under Wine with the Windows companion programs:
# a board under a Windows path (Z:\...), a clean ZIP and a ZIP holding the
# EICAR test file, SCAN.EXE scanning through a Linux clamd on 127.0.0.1 at
# a free port. Each upload is checked once, EICAR is found, then nothing is
# left to do. Infected twins of clean uploads whose names differ only by a
# trailing dot or space are found too.
#   board_under_wine_test.sh BUILD_FOLDER SOURCE_FOLDER WINE WINEPREFIX
set -euo pipefail
build=$1
source_dir=$2
wine=$3
prefix=$4
. "$source_dir/tests/windows/wine_support.sh"
need_programs zip python3
board=$tmp

mkdir -p "$board"/{bbs,gfiles,data,home,work,files/uploads,db,src}
{
  for line in $(seq 1 16); do echo "value $line"; done
  printf '%s\r\n' "$(windows "$board/gfiles")" "$(windows "$board/data")"
  echo "sysop.log"
  printf 'value 20\r\n'
  for line in $(seq 21 37); do echo "value $line"; done
} > "$board/bbs/chain.txt"
printf '%s\r\n' "$(windows "$board/files/uploads")" > "$board/home/DIRS.TXT"
cd "$board/src"
printf 'X5O!P%%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*' > EICAR.COM
echo "A clean text file." > README.TXT
zip -q -j "$board/files/uploads/CLEAN.ZIP" README.TXT
zip -q -j "$board/files/uploads/EICAR.ZIP" EICAR.COM
# One signature, the test file's MD5: no signature database needed.
echo "$(md5sum EICAR.COM | cut -d' ' -f1):68:Krondell.Test.EICAR" > "$board/db/test.hdb"
start_clamd "$board/db"
port=$clamd_port

cd "$board/home"
run() {
  env WINEDEBUG=-all WINEPREFIX="$prefix" WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY= \
      KRONDELL_DRIVES='C=Z:\;Z=Z:\' KRONDELL_CLAMD="127.0.0.1:$port" KRONDELL_TOOLS="$(windows "$build/dos")" \
      KRONDELL_QUARANTINE="${quarantine:-}" \
      "$wine" "$build/krondell.exe" ${mode:-} "$(windows "$board/work")" "$(windows "$board/bbs")" | tr -d '\r'
}
runs=0
while :; do
  runs=$((runs + 1))
  [ $runs -le 4 ] || fail "the backlog was not worked off in 4 runs"
  out=$(run)
  [ -z "$(ls -A "$board/work")" ] || fail "run $runs left files in the scratch folder"
  case "$out" in *"No Compressed files found to scan"*) break ;; esac
done
[ $runs -eq 3 ] || fail "expected 2 checks and a run with nothing to do, got $runs runs"

log="$board/gfiles/sysop.log"
[ -f "$log" ] || fail "no sysop's log in gfiles"
up=$(windows "$board/files/uploads" | tr a-z A-Z)
expect_block() {
  tr -d '\r' < "$log" | grep -A1 -F -x "  Krondelle Scanned $1," | grep -qF "$2" ||
    fail "$1: expected a Scanned line followed by $2"
}
expect_block "$up\\CLEAN.ZIP" "No viruses found"
# Its clamd alerts on encrypted files, as the README sets it: no block says otherwise.
! grep -q "AlertEncrypted" "$log" || fail "a block says clamd passes encrypted files"
expect_block "$up\\EICAR.ZIP" "POSSIBLE VIRUS !!"

# A read-only infected upload, the quarantine folder on another drive (the
# prefix's C:, where Windows copies rather than renames): it is copied
# there whole and taken off the board whatever its read-only attribute.
quarantine_name="krondell-quarantine-$$"
quarantine_host="$prefix/drive_c/$quarantine_name"
mkdir -p "$quarantine_host"
cleanup_quarantine() { rm -rf "$quarantine_host"; cleanup; }
trap cleanup_quarantine EXIT
quarantine="C:\\$quarantine_name"
cp "$board/files/uploads/EICAR.ZIP" "$board/src/READONLY.ZIP"
cp "$board/src/READONLY.ZIP" "$board/files/uploads/READONLY.ZIP"
chmod a-w "$board/files/uploads/READONLY.ZIP"
out=$(run)
[ ! -e "$board/files/uploads/READONLY.ZIP" ] || fail "the read-only upload is still on the board: $out"
cmp -s "$quarantine_host/READONLY.ZIP" "$board/src/READONLY.ZIP" || fail "the upload in quarantine is not whole: $out"
[ -z "$(find "$quarantine_host" -name '*.moving')" ] || fail "a staged copy was left in quarantine"
[ ! -e "$board/gfiles/SCANNED/KRONDELL.MOV" ] || fail "the move is still on record"
tr -d '\r' < "$log" | grep -qF "  Moved to $quarantine\\READONLY.ZIP" || fail "the block does not say where it went"

# An infected TWIN.ZIP. beside a clean TWIN.ZIP, and SPACE.ZIP with a
# trailing space beside SPACE.ZIP: Win32 takes trailing dots and spaces off
# a path it is given, so each is opened by the name it is listed under,
# verbatim, and the infected one is found.
quarantine=none
for twin in TWIN.ZIP SPACE.ZIP; do
  cp "$board/files/uploads/CLEAN.ZIP" "$board/files/uploads/$twin"
done
cp "$board/src/READONLY.ZIP" "$board/files/uploads/TWIN.ZIP."
cp "$board/src/READONLY.ZIP" "$board/files/uploads/SPACE.ZIP "
runs=0
while :; do
  runs=$((runs + 1))
  [ $runs -le 5 ] || fail "the twins were not checked in 5 runs"
  out=$(run)
  case "$out" in *"No Compressed files found to scan"*) break ;; esac
done
for twin in 'TWIN.ZIP.' 'SPACE.ZIP '; do
  expect_block "$up\\${twin%?}" "No viruses found"
  tr -d '\r' < "$log" | grep -A1 -F -x "  Host path: $(windows "$board/files/uploads")\\$twin" |
    grep -qF "POSSIBLE VIRUS !!" || fail "'$twin' was not found infected:
$(tr -d '\r' < "$log" | tail -12)"
done

# A backlog of a name CP437 has (Café) and one it lacks (€) and a ZIP that
# unpacks to nothing: each console message ends its line, the console says
# what the block says of the ZIP, and the log stays CP437, each host name
# as a DOS viewer shows it.
cp "$board/files/uploads/CLEAN.ZIP" "$board/files/uploads/Café €.zip"
printf 'PK\005\006%018d' 0 > "$board/files/uploads/EMPTY.ZIP"
out=$(mode=--backlog run)
case "$out" in
  *"s left"[!$'\n']*|*"...Z:"*|*"...Krondelle"*) fail "console lines run together:
$out" ;;
esac
grep -qF "Krondelle was unable to decompress $up\\EMPTY.ZIP: what it holds was not scanned" <<< "$out" ||
  fail "the console does not say EMPTY.ZIP was not unpacked:
$out"
grep -qaF "  Host path: $(windows "$board/files/uploads")\\Caf"$'\x82'" <U+20AC>.zip"$'\r' "$log" ||
  fail "the host path of Café €.zip is not in CP437:
$(grep -a "Host path" "$log")"
! grep -qa $'\xc3\xa9' "$log" || fail "UTF-8 bytes in the sysop's log"
echo "PASS"
