#!/usr/bin/env python3
"""Writes starting inputs for the fuzz targets (named seed-*) into a folder,
one sub-folder per target, from the MIT, BSD and Apache licensed fixtures in
tests/fixtures and a few hand-written texts. Run with fuzz/corpus as the
folder to refresh the seeds kept there. GPL and LGPL fixtures are never
used."""
import os
import struct
import sys
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FIXTURES = os.path.join(ROOT, "tests", "fixtures")
METHOD_INDEX = {1: 0, 2: 1, 3: 2, 4: 3, 5: 4, 6: 5, 9: 6}


def put(out, target, name, data):
    folder = os.path.join(out, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "seed-" + name), "wb") as f:
        f.write(data)


def fixture_files(sub):
    folder = os.path.join(FIXTURES, sub)
    for name in sorted(os.listdir(folder)):
        if name.endswith((".md", ".tsv")):
            continue
        with open(os.path.join(folder, name), "rb") as f:
            yield name, f.read()


def arc_seeds(out):
    for sub in ("arc", "arc-made"):
        for name, data in fixture_files(sub):
            put(out, "fuzz_arc", name, data)
    # No permissive sample has methods 1, 5, 6 or 7: relabel the first
    # entry of a small crunched archive so the fuzzer starts inside them.
    with open(os.path.join(FIXTURES, "arc", "ur_crunch.arc"), "rb") as f:
        crunched = bytearray(f.read())
    for method in (1, 5, 6, 7):
        variant = bytearray(crunched)
        variant[1] = method
        put(out, "fuzz_arc", "relabel_m%d.arc" % method, bytes(variant))


def zip_members(data):
    with zipfile.ZipFile(__import__("io").BytesIO(data)) as z:
        for info in z.infolist():
            off = info.header_offset
            if data[off:off + 4] != b"PK\x03\x04":
                continue
            name_len, extra_len = struct.unpack_from("<HH", data, off + 26)
            start = off + 30 + name_len + extra_len
            yield info, data[start:start + info.compress_size]


def zip_seeds(out):
    for name, data in fixture_files("zip64"):
        if not name.endswith(".sh"):
            put(out, "fuzz_zip_directory", name, data)
    for name, data in fixture_files("zip-legacy"):
        put(out, "fuzz_zip_directory", name, data)
        try:
            members = list(zip_members(data))
        except zipfile.BadZipFile:
            members = []
        for i, (info, raw) in enumerate(members):
            if info.compress_type not in METHOD_INDEX or info.flag_bits & 1:
                continue
            size = info.file_size
            if size >= 1 << 24:
                continue
            header = bytes([METHOD_INDEX[info.compress_type], info.flag_bits & 0x06,
                            size & 0xFF, (size >> 8) & 0xFF, (size >> 16) & 0xFF])
            put(out, "fuzz_legacy_zip", "%s.%d" % (name, i), header + raw)


TEXTS = [
    b"", b"\n", b"\r\n", b"\r", b"\x1a", b"line one\r\nline two\r\n\x1atrailing",
    b"no newline at end", b"lone lf\nand cr\rmixed\r\r\n\n",
    b"A" * 79 + b"\n", b"B" * 80 + b"\r\n", b"C" * 200,
    b"nul\x00inside\r\n", b"\xff\xfe high bytes \x90\r\n",
    b"ends in cr\r", b"crcr\r\r\r\n\x1a\r\n",
    # CR LF split across the reader's 64 KiB refill.
    b"x" * 65535 + b"\r\n" + b"tail\r\n",
]

PATHS = [
    b"C:\\WWIV\\GFILES\\UPLOAD.ZIP", b"c:/dloads/../x.arc", b"\\\\server\\share",
    b"A:", b"z:\\", b"..\\..\\..\\ETC", b"NAME.TXT\nname.txt\nNAME.TXT",
    b"longfilename.tar.gz\nLONGFI~1.GZ\nREADME\nread me.txt",
    b"*.*\n?????.ZIP\nGAME*.Z?P\nGAME.ZIP", b".\n..\n...\n.hidden\nx.",
    b"a.b.c\nCON\nnul.txt\n\xe9t\xe9.doc", b"C:FILE.EXT\\\\//trail/",
]

COMMANDS = [
    b"pkunzip -o FILE.ZIP", b"scan <in.txt >out.txt", b"sort < a >> b",
    b"echo a|b", b"cmd >", b"x\t>out\t<in arg", b">>log.txt dir", b"",
    b"a<b>c>>d<e", b"   spaced    words   ",
]


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "seeds"
    arc_seeds(out)
    zip_seeds(out)
    for i, t in enumerate(TEXTS):
        put(out, "fuzz_text_lines", "text%02d" % i, t)
    for i, t in enumerate(PATHS):
        put(out, "fuzz_dos_paths", "path%02d" % i, t)
    for i, t in enumerate(COMMANDS):
        put(out, "fuzz_command_line", "cmd%02d" % i, t)


if __name__ == "__main__":
    main()
