#!/usr/bin/env bash
# The Windows zip as the README has a sysop install it, under Wine: unpacked
# in C:\wwiv, the home folder and scratch folder made as it says, WWIV's
# chain.txt in the node's folder, and the README's UPLOAD_CMD line started
# as WWIV starts it (one command line, CreateProcess, no shell) with %1 %2
# %3 pasted in. A clean upload stays; an infected one is taken off the
# board, into the quarantine folder under gfiles. SCAN.EXE reaches a Linux
# clamd at the README's address, 127.0.0.1:3310, when that port is free.
#   package_under_wine_test.sh ZIP SOURCE_FOLDER WINE WINEPREFIX START_LINE
set -euo pipefail
package=$(realpath "$1")
source_dir=$2
wine=$3
prefix=$4
start_line=$(realpath "$5")
. "$source_dir/tests/windows/wine_support.sh"
need_programs unzip zip python3 md5sum

# C:\wwiv is the prefix's; it must be ours alone for the test.
wwiv="$prefix/drive_c/wwiv"
[ ! -e "$wwiv" ] || skip "$wwiv is there already: the README's C:\\wwiv cannot be tried"
cleanup_wwiv() { rm -rf "$wwiv"; cleanup; }
trap cleanup_wwiv EXIT
mkdir -p "$wwiv"
unzip -q "$package" -d "$wwiv"
[ -x "$wwiv/krondell/krondell-upload.exe" ] || fail "the zip did not make C:\\wwiv\\krondell"

# The README's steps, and a board: gfiles, the node's chain.txt, uploads.
mkdir -p "$wwiv/krondell/work" "$wwiv/gfiles" "$wwiv/data" "$wwiv/files/uploads" "$wwiv/e/1/temp" "$tmp/db"
printf 'C:\\wwiv\\files\\uploads\r\n' > "$wwiv/krondell/DIRS.TXT"
{
  for line in $(seq 1 16); do echo "value $line"; done
  printf 'C:\\wwiv\\gfiles\nC:\\wwiv\\data\ninst-001.log\nvalue 20\r\n'
  for line in $(seq 21 37); do echo "value $line"; done
} > "$wwiv/e/1/temp/chain.txt"
cd "$tmp"
printf 'X5O!P%%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*' > EICAR.COM
echo "A clean text file." > README.TXT
zip -q -j "$wwiv/files/uploads/clean.zip" README.TXT
zip -q -j "$wwiv/files/uploads/bad game.zip" EICAR.COM
echo "$(md5sum EICAR.COM | cut -d' ' -f1):68:Krondell.Test.EICAR" > "$tmp/db/test.hdb"

# SCAN.EXE's default address, as the README sets clamd up; when another
# clamd holds it here, a free port named by KRONDELL_CLAMD, as the README
# says for a clamd elsewhere.
clamd_environment=()
if python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 3310))' 2>/dev/null; then
  clamd_port_wanted=3310 start_clamd "$tmp/db"
else
  start_clamd "$tmp/db"
  echo "127.0.0.1:3310 is taken here: clamd at port $clamd_port through KRONDELL_CLAMD"
  clamd_environment=(KRONDELL_CLAMD="127.0.0.1:$clamd_port")
fi

# The README's line, word for word, with WWIV's %1 %2 %3 pasted in.
upload_cmd=$(tr -d '\r' < "$source_dir/README.md" | sed -n 's/^    UPLOAD_CMD = \(C:\\wwiv\\krondell\\.*\)$/\1/p')
[ -n "$upload_cmd" ] || fail "README.md has no Windows UPLOAD_CMD line"
hook() {  # NAME: the line WWIV starts for that upload, from the BBS root
  local line=$upload_cmd
  line=${line//%1/C:\\wwiv\\e\\1\\temp\\chain.txt}
  line=${line//%2/C:\\wwiv\\files\\uploads\\}
  line=${line//%3/$1}
  printf '%s' "$line" > "$tmp/line.txt"
  (cd "$wwiv" && env WINEDEBUG=-all WINEPREFIX="$prefix" WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY= "${clamd_environment[@]}" \
     "$wine" "$start_line" "$(windows "$tmp/line.txt")") > "$tmp/out" 2>&1 || true
}
hook clean.zip
[ -f "$wwiv/files/uploads/clean.zip" ] || { cat "$tmp/out"; fail "the clean upload was taken off the board"; }
hook "bad game.zip"
[ ! -e "$wwiv/files/uploads/bad game.zip" ] || { cat "$tmp/out"; fail "the infected upload is still on the board"; }
[ -f "$wwiv/gfiles/SCANNED/QUARANT/bad game.zip" ] || { cat "$tmp/out"; fail "the infected upload is not in quarantine"; }
log=$(find "$wwiv/gfiles" -maxdepth 1 -iname inst-001.log | head -1)
[ -n "$log" ] || fail "no sysop's log in gfiles"
tr -d '\r' < "$log" | grep -q "No viruses found" || fail "the clean upload's block is missing"
tr -d '\r' < "$log" | grep -q "POSSIBLE VIRUS !!" || fail "the infected upload's block is missing"
echo "PASS"
