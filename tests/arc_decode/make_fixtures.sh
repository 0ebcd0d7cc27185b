#!/bin/sh
# Regenerates tests/fixtures/arc-made/: archives written by Debian's arc
# (5.21q) from inputs made here, plus their MANIFEST.tsv. Run by hand when
# the set changes and commit the results; the tests only read them.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
out="$root/tests/fixtures/arc-made"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cd "$work"
python3 - <<'PY'
import random
rng = random.Random(1987)
open("SAMEBYTE.BIN", "wb").write(b"A" * 100000)
open("ALLDLE.BIN", "wb").write(b"\x90" * 5000)
open("EMPTY.TXT", "wb").write(b"")
words = ["board", "upload", "virus", "scan", "sysop", "modem", "baud", "file",
         "archive", "door", "message", "echo", "net", "node", "caller", "ratio"]
text = []
while sum(len(w) + 1 for w in text) < 90000:
    text.append(rng.choice(words) + rng.choice([" ", " ", " ", "\r\n"]))
open("LARGE.TXT", "wb").write("".join(text).encode())
open("NOISE.BIN", "wb").write(bytes(rng.randrange(256) for _ in range(20000)))
# Runs of 0x90 and of other bytes next to lone 0x90s: the RLE corner cases.
mix = bytearray()
for i in range(400):
    mix += bytes([0x90]) * rng.choice([1, 2, 3, 254, 255, 256, 600])
    mix += bytes([rng.choice([0x41, 0x90, 0x00])]) * rng.choice([1, 2, 3, 300])
open("DLEMIX.BIN", "wb").write(mix)
# Few symbols with skewed odds: squeezing wins over the other methods.
open("SKEWED.BIN", "wb").write(bytes(rng.choices(range(16), weights=[2**i for i in range(16)], k=30000)))
PY
touch -d "1991-06-01 12:00:00" ./*.BIN ./*.TXT
files="ALLDLE.BIN DLEMIX.BIN EMPTY.TXT LARGE.TXT NOISE.BIN SAMEBYTE.BIN SKEWED.BIN"

rm -f "$out"/*.ARC
mkdir -p "$out"
arc aw "$out/MADECRN.ARC" $files >/dev/null
arc awq "$out/MADESQS.ARC" $files >/dev/null

python3 - "$out" $files <<'PY'
import hashlib, struct, subprocess, sys, os
out, files = sys.argv[1], sys.argv[2:]
names = {"2": "stored", "3": "packed", "4": "squeezed", "8": "crunched8", "9": "squashed"}
rows = ["# archive\texpect\tmember\tmethod\tmethod_name\tsize\tsha256_of_content"]
for archive in sorted(f for f in os.listdir(out) if f.endswith(".ARC")):
    data = open(os.path.join(out, archive), "rb").read()
    # Debian's arc has packing bugs of its own (a squeezed file that ends in
    # a run gets a second run count, 39 bytes too many): members that its
    # own test rejects must be reported as damaged.
    test = subprocess.run(["arc", "t", os.path.join(out, archive)], capture_output=True, text=True).stdout
    bad = {line.split()[2] for line in test.splitlines() if "fails CRC" in line}
    p = 0
    while data[p] == 0x1A and data[p + 1] != 0:
        method = data[p + 1]
        name = data[p + 2:p + 15].split(b"\0")[0].decode()
        size, = struct.unpack("<I", data[p + 15:p + 19])
        original, = struct.unpack("<I", data[p + 25:p + 29])
        content = open(name, "rb").read()
        assert len(content) == original
        expect = "fail" if name in bad else "ok"
        rows.append("\t".join(["arc-made/" + archive, expect, name, str(method),
                               names[str(method)], str(original),
                               hashlib.sha256(content).hexdigest()]))
        p += 29 + size
open(os.path.join(out, "MANIFEST.tsv"), "w").write("\n".join(rows) + "\n")
PY
chmod 644 "$out"/*
