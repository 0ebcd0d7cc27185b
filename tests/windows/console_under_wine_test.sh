#!/usr/bin/env bash
# krondell.exe's output under Wine, once on a console (Wine makes one for a
# program started on a terminal: a pseudo-terminal here) and once into a
# file. On the console the title box shows as its Unicode box characters
# and a UTF-8 name as itself (written as UTF-16); in the file both stay the
# bytes the program wrote: CP437 box bytes, the name's UTF-8 bytes.
#   console_under_wine_test.sh BUILD_FOLDER SOURCE_FOLDER WINE WINEPREFIX
set -euo pipefail
build=$1
source_dir=$2
wine=$3
prefix=$4
. "$source_dir/tests/support/needs.sh"
need_programs python3
[ -x "$wine" ] || skip "Wine is not installed"

work=$(mktemp -d "${TMPDIR:-/tmp}/krondell-console-XXXXXX")
trap 'rm -rf "$work"' EXIT
export WINEPREFIX=$prefix WINEDEBUG=-all DISPLAY= LANG=C.UTF-8 LC_ALL=C.UTF-8
unset KRONDELL_DRIVES
# A scratch folder that is not there: the run draws the box, then names it.
missing='Z:\tmp\Ärger файл'

python3 - "$wine" "$build/krondell.exe" "$missing" "$work" <<'PY'
import os, pty, re, subprocess, sys
wine, program, missing, work = sys.argv[1:5]
command = [wine, program, missing, "C:\\"]

def fail(text):
    print("FAIL: " + text, file=sys.stderr)
    sys.exit(1)

# On a console.
main, child = pty.openpty()
run = subprocess.Popen(command, stdin=child, stdout=child, stderr=child, cwd=work)
os.close(child)
shown = b""
while True:
    try:
        got = os.read(main, 65536)
    except OSError:
        break
    if not got:
        break
    shown += got
run.wait()
# Wine's console draws on the terminal with escape sequences of its own
# (a lone space is a cursor move): they are left out of the text compared.
text = re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", shown.decode("utf-8", "replace"))
edge = "═" * 29
for wanted in ["╔" + edge + "╗", "╚" + edge + "╝", "║", "KRONDELLE", "Error finding " + missing]:
    if wanted not in text:
        fail("the console does not show %r:\n%r" % (wanted, shown))
if b"\xc9" in shown or b"\xcd\xcd" in shown:
    fail("CP437 bytes reached the console:\n%r" % shown)

# Into a file.
with open(os.path.join(work, "out.bin"), "wb") as out:
    subprocess.run(command, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT, cwd=work)
with open(os.path.join(work, "out.bin"), "rb") as out:
    written = out.read()
for wanted in [b"\xc9" + b"\xcd" * 29 + b"\xbb\n", b"\xc8" + b"\xcd" * 29 + b"\xbc\n", b"\xba",
               ("Error finding " + missing + "\n").encode("utf-8")]:
    if wanted not in written:
        fail("the file does not hold %r:\n%r" % (wanted, written))
if "═".encode("utf-8") in written:
    fail("the file got the box as UTF-8:\n%r" % written)
PY
echo "console and file output as expected"
