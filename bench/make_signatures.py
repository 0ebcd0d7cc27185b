#!/usr/bin/env python3
"""A synthetic ClamAV database with the mix of the real one, made at
benchmark time so a check's cost is measured as boards see it.

    make_signatures.py FOLDER TOTAL

writes FOLDER/synth.hdb, synth.ndb and synth.ldb with TOTAL signatures in
all: about 90 % MD5 hash signatures (main.cvd is mostly these), 8 % body
signatures (plain hex, hex with a {n-m} gap, with ?? and * wildcards; file
types any, PE, OLE2, HTML, mail, ...) and 1.25 % logical signatures of two
to four subsignatures. The hashes and patterns are random, so nothing
matches a real file: the figures measure loading and matching, not finds.
"""
import os, random, sys
out, total = sys.argv[1], int(sys.argv[2])
random.seed(2024)
n_ldb = total // 80
n_ndb = total // 12
n_hash = total - n_ndb - n_ldb
os.makedirs(out, exist_ok=True)
rb = random.getrandbits
with open(os.path.join(out, "synth.hdb"), "w") as f:
    w = f.write
    buf = []
    for i in range(n_hash):
        buf.append("%032x:%d:Synth.Hash-%d\n" % (rb(128), 1000 + rb(20), i))
        if len(buf) == 100000:
            w("".join(buf)); buf = []
    w("".join(buf))
def hexpat(n):
    return "%0*x" % (2 * n, rb(8 * n))
with open(os.path.join(out, "synth.ndb"), "w") as f:
    buf = []
    for i in range(n_ndb):
        r = i % 10
        if r < 6:
            sig = hexpat(12 + rb(4))
        elif r < 8:
            sig = hexpat(8) + "{4-16}" + hexpat(6)
        else:
            sig = hexpat(6) + "??" + hexpat(8) + "*" + hexpat(6)
        target = (0, 1, 1, 1, 6, 0, 2, 1, 9, 0)[r]
        buf.append("Synth.Body-%d:%d:*:%s\n" % (i, target, sig))
    f.write("".join(buf))
with open(os.path.join(out, "synth.ldb"), "w") as f:
    buf = []
    for i in range(n_ldb):
        subs = [hexpat(8 + rb(3)) for _ in range(2 + i % 3)]
        expr = "&".join(str(k) for k in range(len(subs))) if i % 2 else "(0|1)&%d" % (len(subs) - 1)
        buf.append("Synth.Logical-%d;Engine:51-255,Target:%d;%s;%s\n" % (i, (1, 0, 6)[i % 3], expr, ";".join(subs)))
    f.write("".join(buf))
print(n_hash, n_ndb, n_ldb)
