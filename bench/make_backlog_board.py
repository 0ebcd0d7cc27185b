#!/usr/bin/env python3
"""The uploads of a board with a backlog: N distinct real archives of 3 to 20
members each, spread over 100 folders, for backlog_bench.sh.

    make_backlog_board.py UP-FOLDER N [--lzh-as-zip]

writes UP-FOLDER/D000 ... D099 with uploads U00000.ZIP ...: 75 % ZIP, 5 %
each ZIP inside a ZIP, ARC (arc), LZH (lha; a ZIP with --lzh-as-zip), 7Z (7z)
and TGZ; 2 % hold the EICAR test file. Members are random text or random
bytes, so no two uploads are alike. Prints one line: the count of each kind
and of infected uploads, and the uploads' total bytes.
"""
import io, os, random, subprocess, sys, tarfile, tempfile, zipfile
from concurrent.futures import ThreadPoolExecutor

EICAR = rb"X5O!P%@AP[4\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*"
WORDS = ("the board sysop upload modem baud door game file shareware message "
         "network echo mail node caller download ratio fidonet ansi").split()
EXTENSIONS = ("TXT", "DOC", "COM", "EXE", "DAT", "BAS", "PAS", "NFO")


def member_bytes(rng):
    size = rng.randint(200, 6000)
    if rng.random() < 0.3:
        return rng.randbytes(size)
    out, n = [], 0
    while n < size:
        line = " ".join(rng.choice(WORDS) if rng.random() < 0.8 else str(rng.getrandbits(24))
                        for _ in range(rng.randint(6, 14))) + "\r\n"
        out.append(line)
        n += len(line)
    return "".join(out)[:size].encode()


def members(rng, infected):
    count = rng.randint(3, 20)
    names = set()
    while len(names) < count:
        names.add("%s%02d.%s" % ("".join(rng.choice("ABCDEFGHKMNPRSTW") for _ in range(4)),
                                  rng.randint(0, 99), rng.choice(EXTENSIONS)))
    files = [(name, member_bytes(rng)) for name in sorted(names)]
    if infected:
        files[rng.randrange(count)] = ("EICAR.COM", EICAR)
    return files


def zip_bytes(files):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in files:
            z.writestr(name, data)
    return buffer.getvalue()


def zip_in_zip_bytes(files):
    # Two members beside the inner ZIP, the rest inside it.
    return zip_bytes(files[:2] + [("INNER.ZIP", zip_bytes(files[2:]))])


def tgz_bytes(files):
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w:gz") as t:
        for name, data in files:
            info = tarfile.TarInfo(name)
            info.size = len(data)
            info.mtime = 700000000
            t.addfile(info, io.BytesIO(data))
    return buffer.getvalue()


def with_tool(command, files, archive_name):
    """The bytes of an archive a command line makes from files in a folder."""
    with tempfile.TemporaryDirectory() as folder:
        for name, data in files:
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
        names = [name for name, _ in files]
        subprocess.run(command(archive_name) + names, cwd=folder, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(os.path.join(folder, archive_name), "rb") as f:
            return f.read()


MAKERS = {
    "ZIP": zip_bytes,
    "ZIPZIP": zip_in_zip_bytes,
    "TGZ": tgz_bytes,
    "ARC": lambda files: with_tool(lambda out: ["arc", "a", out], files, "OUT.ARC"),
    "LZH": lambda files: with_tool(lambda out: ["lha", "aq", out], files, "OUT.LZH"),
    "7Z": lambda files: with_tool(lambda out: ["7z", "a", "-bd", "-bso0", "-bse0", out], files, "OUT.7Z"),
}
EXTENSION = {"ZIP": "ZIP", "ZIPZIP": "ZIP", "TGZ": "TGZ", "ARC": "ARC", "LZH": "LZH", "7Z": "7Z"}


def main():
    up, total = sys.argv[1], int(sys.argv[2])
    lzh_as_zip = "--lzh-as-zip" in sys.argv[3:]
    rng = random.Random(1986)
    kinds = ["ZIP"] * 75 + ["ZIPZIP", "ARC", "LZH", "7Z", "TGZ"] * 5
    plan = []  # (path, kind, files)
    infected = set(rng.sample(range(total), max(1, round(total * 0.02))))
    for folder in range(100):
        os.makedirs(os.path.join(up, "D%03d" % folder), exist_ok=True)
    for i in range(total):
        kind = kinds[rng.randrange(100)]
        if kind == "LZH" and lzh_as_zip:
            kind = "ZIP"
        path = os.path.join(up, "D%03d" % (i % 100), "U%05d.%s" % (i, EXTENSION[kind]))
        plan.append((path, kind, members(rng, i in infected)))

    def write(item):
        path, kind, files = item
        data = MAKERS[kind](files)
        with open(path, "wb") as f:
            f.write(data)
        return kind, len(data)

    counts, size = {}, 0
    with ThreadPoolExecutor(4) as pool:
        for kind, length in pool.map(write, plan):
            counts[kind] = counts.get(kind, 0) + 1
            size += length
    print(" ".join("%s=%d" % (k, counts.get(k, 0)) for k in MAKERS), "infected=%d" % len(infected),
          "bytes=%d" % size)


main()
