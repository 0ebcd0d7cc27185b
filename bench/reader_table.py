#!/usr/bin/env python3
"""Which reader reads which archive of the fixture collection, by kind.

Runs krondell's own unpacker for each archive (alone, and with the second
readers it finds on PATH) and the readers a user has (7z, unar, bsdtar, and
unzip, cabextract, arj, lha where they fit the kind), each into an empty
folder under `timeout 60`, and compares what each left with what the
collection's manifests say a correct unpacker must give (by SHA-256).
Archives of outside/ have no manifest: what at least two of the other
readers give alike (and exit 0) stands for it there. Prints a markdown
table, and below it every archive krondell's readers do not read fully.

  python3 bench/reader_table.py [--build build] [--fixtures DIR] [--jobs 3] [--out bench/READERS.md]
"""

import argparse
import concurrent.futures
import datetime
import hashlib
import os
import shutil
import stat
import subprocess
import sys
import tarfile
import tempfile
import time
from collections import defaultdict

EMPTY_SHA256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"
FOLDERS = ["zip-legacy", "sfx", "arc", "pak", "lzh", "arj", "zoo", "rar", "7z", "cab", "tar", "compress"]
MANIFESTS = ["MANIFEST.tsv", "MANIFEST-formats.tsv"]
TIME_LIMIT = "60"
# Bigger outputs are counted as present but not hashed, so a sparse or
# zero-filled giant cannot stall the run.
HASH_LIMIT = 512 * 1024 * 1024
EMPTY_PATH = "/nonexistent"

KRONDELL_ALONE = "krondell alone"
KRONDELL_SECOND = "krondell + second readers"
OTHER_READERS = ["7z", "unar", "bsdtar", "tar", "unzip", "cabextract", "arj", "lha"]
READERS = [KRONDELL_ALONE, KRONDELL_SECOND] + OTHER_READERS
# Readers tried only on the formats they are made for.
READER_FORMATS = {
    "unzip": {"ZIP", "SFX-ZIP"},
    "cabextract": {"CAB"},
    "arj": {"ARJ"},
    "lha": {"LZH", "LZH-SFX"},
    "tar": {"TAR"},
}


def format_of(path):
    """The archive format by its signature, as krondell's kinds table tells them apart."""
    with open(path, "rb") as f:
        head = f.read(1 << 20)
    extension = os.path.splitext(path)[1].upper().lstrip(".")
    if head[:4] in (b"PK\x03\x04", b"PK\x05\x06", b"PK\x07\x08"):
        return "ZIP"
    if head[:2] == b"MZ":
        if b"PK\x03\x04" in head[:65536]:
            return "SFX-ZIP"
        if any(head.find(mark, 3, 65536) > 2 for mark in (b"-lh", b"-lz")):
            return "LZH-SFX"
        if b"Rar!\x1a\x07" in head:
            return "RAR-SFX"
        return "EXE"
    if len(head) > 1 and head[0] == 0x1A and 1 <= head[1] <= 0x14:
        return "PAK" if extension == "PAK" else "ARC"
    if head[2:5] in (b"-lh", b"-lz", b"-pm"):
        return "LZH"
    if head.startswith(b"Rar!\x1a\x07\x01\x00"):
        return "RAR5"
    if head.startswith(b"Rar!\x1a\x07\x00") or head.startswith(b"RE~^"):
        return "RAR4"
    if head.startswith(b"7z\xbc\xaf\x27\x1c"):
        return "7Z"
    if head.startswith(b"MSCF"):
        return "CAB"
    if head[257:262] == b"ustar":
        return "TAR"
    if head[:5] == b"07070" or head[:2] in (b"\xc7\x71", b"\x71\xc7"):
        return "CPIO"
    if head[:2] == b"\x60\xea":
        return "ARJ"
    if head[20:24] == b"\xdc\xa7\xc4\xfd":
        return "ZOO"
    if head[:2] == b"\x1f\x8b":
        return "GZ"
    if head[:3] == b"BZh":
        return "BZ2"
    if head[:6] == b"\xfd7zXZ\x00":
        return "XZ"
    if head[:2] == b"\x1f\x9d":
        return "Z"
    if head[:4] == b"LZIP":
        return "LZ"
    if head[:4] == b"\x28\xb5\x2f\xfd":
        return "ZST"
    if head[:3] == b"\x5d\x00\x00":
        return "LZMA"
    if extension in ("COM", "EXE") and any(head.find(mark, 3, 65536) > 2 for mark in (b"-lh", b"-lz")):
        return "LZH-SFX"
    by_extension = {"TAR": "TAR", "ZST": "ZST", "GZ": "GZ", "XZ": "XZ", "BZ2": "BZ2", "LZ": "LZ", "LZMA": "LZMA"}
    return by_extension.get(extension, "other")


def krondell_program(fmt):
    """Which of krondell's programs its default kinds table runs for a format."""
    if fmt in ("ZIP", "SFX-ZIP"):
        return "PKUNZIP.EXE"
    if fmt in ("ARC", "PAK"):
        return "PKXARC.EXE"
    return "UNPACK.EXE"


def read_manifests(fixtures):
    """archive -> list of (expect, member, sha256) rows."""
    rows = defaultdict(list)
    for name in MANIFESTS:
        with open(os.path.join(fixtures, name), encoding="utf-8", errors="replace") as f:
            for line in f:
                if line.startswith("#") or not line.strip():
                    continue
                cells = line.rstrip("\n").split("\t")
                if len(cells) >= 7:
                    rows[cells[0]].append((cells[1], cells[2], cells[6], cells[5]))
    return rows


def expected_contents(rows):
    """The member contents a correct unpacker must give: {sha256: member name}."""
    return {sha: member for expect, member, sha, _ in rows if expect == "ok" and sha != "-"}


def contradicting_rows(rows):
    """Members listed with the empty file's SHA-256 but a size above 0."""
    return [member for expect, member, sha, size in rows if sha == EMPTY_SHA256 and size not in ("0", "-")]


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def tar_members(path):
    """SHA-256s of the plain members of a tar file, or None when it is not one.
    A tar left by a single-file compressor's reader is read at the next
    level (as krondell's checker does), so its members count as read."""
    with open(path, "rb") as f:
        if f.read(512)[257:262] != b"ustar":
            return None
    members = []
    try:
        with tarfile.open(path, "r:") as tar:
            for member in tar:
                if member.isreg() and member.size <= HASH_LIMIT:
                    members.append(hashlib.sha256(tar.extractfile(member).read()).hexdigest())
    except (tarfile.TarError, OSError, EOFError):
        return None
    return members


def evidence_reasons(path):
    """`member: reason` for each member an evidence file names."""
    with open(path, encoding="latin-1") as f:
        lines = [line.strip() for line in f]
    reasons, member = [], "-"
    for line in lines:
        if line.startswith("member: "):
            member = line[len("member: "):]
        elif line.startswith("reason: ") and member != "-":
            reasons.append("%s: %s" % (member, line[len("reason: "):]))
    return reasons or ["(no member named)"]


def contents_left(folder, own):
    """SHA-256s of the plain files left under a folder, the members of tars
    among them, and the evidence files of krondell's."""
    shas, evidence, tars, names = [], [], {}, {}
    for root, dirs, files in os.walk(folder):
        for name in files:
            path = os.path.join(root, name)
            info = os.lstat(path)
            if not stat.S_ISREG(info.st_mode):
                continue
            if own and name.startswith("_INCMPL."):
                evidence.extend(evidence_reasons(path))
            elif own and name == "_ORIGIN.TXT":
                continue
            elif info.st_size > HASH_LIMIT:
                shas.append("huge:%d" % info.st_size)
            else:
                sha = sha256_of(path)
                shas.append(sha)
                names.setdefault(sha, "%s (%d bytes)" % (name, info.st_size))
                members = tar_members(path)
                if members:
                    tars[sha] = members
    return shas, evidence, tars, names


def reader_command(reader, archive, out, tools):
    if reader in (KRONDELL_ALONE, KRONDELL_SECOND):
        return [tools["krondell"][archive["format"]], archive["path"], out]
    return {
        "7z": ["7z", "x", "-y", "-p", "-o" + out, archive["path"]],
        "unar": ["unar", "-f", "-p", "", "-o", out, archive["path"]],
        "bsdtar": ["bsdtar", "-xf", archive["path"], "-C", out],
        "tar": ["tar", "-xf", archive["path"], "-C", out],
        "unzip": ["unzip", "-o", "-P", "", archive["path"], "-d", out],
        "cabextract": ["cabextract", "-q", "-d", out, archive["path"]],
        "arj": ["arj", "x", "-y", archive["path"], out + "/"],
        "lha": ["lha", "xfw=" + out, archive["path"]],
    }[reader]


def reader_environment(reader):
    env = dict(os.environ)
    env.pop("KRONDELL_DRIVES", None)
    if reader == KRONDELL_ALONE:
        env["PATH"] = EMPTY_PATH
    return env


def run_reader(reader, archive, tools, scratch):
    """One reader on one archive into an empty folder deep in a scratch tree,
    so names that climb out of it still land inside the tree."""
    work = tempfile.mkdtemp(dir=scratch)
    out = os.path.join(work, "a", "b", "OUT")
    os.makedirs(out)
    command = [tools["timeout"], "-k", "5", TIME_LIMIT] + reader_command(reader, archive, out, tools)
    start = time.monotonic()
    try:
        done = subprocess.run(command, cwd=out, env=reader_environment(reader), stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
        code, errors = done.returncode, done.stdout.decode("utf-8", "replace")
    except subprocess.TimeoutExpired:
        code, errors = 124, "timed out"
    seconds = time.monotonic() - start
    own = reader in (KRONDELL_ALONE, KRONDELL_SECOND)
    shas, evidence, tars, names = contents_left(out, own)
    shutil.rmtree(work, ignore_errors=True)
    said = " / ".join(line.strip() for line in errors.replace(archive["path"], os.path.basename(archive["path"]))
                      .splitlines() if line.strip())
    return {"code": code, "seconds": seconds, "shas": shas, "evidence": evidence, "tars": tars, "names": names,
            "error": said[:240]}


def relevant(reader, fmt, tools):
    if reader in READER_FORMATS and fmt not in READER_FORMATS[reader]:
        return "-"
    name = reader.split()[0]
    if name != "krondell" and name not in tools["installed"]:
        return "not installed"
    return "run"


def outside_reference(results):
    """What at least two other readers that exit 0 give alike, if no other
    two readers agree on something else."""
    votes = defaultdict(list)
    for reader in OTHER_READERS:
        result = results.get(reader)
        if result and result["code"] == 0 and result["shas"]:
            votes[leaf_contents(result)].append(reader)
    ranked = sorted(votes.items(), key=lambda item: len(item[1]), reverse=True)
    if not ranked or len(ranked[0][1]) < 2:
        return None, []
    if len(ranked) > 1 and len(ranked[1][1]) == len(ranked[0][1]):
        return None, [" = ".join(readers) for _, readers in ranked if len(readers) == len(ranked[0][1])]
    return {sha: "" for sha in ranked[0][0]}, ranked[0][1]


def found_contents(result):
    found = set(result["shas"])
    for members in result["tars"].values():
        found.update(members)
    return found


def leaf_contents(result):
    """What a reader left with each tar replaced by its members, so a reader
    that stops at a .tar.gz's tar and one that goes on into it compare alike."""
    leaves = set()
    for sha in result["shas"]:
        leaves.update(result["tars"].get(sha) or [sha])
    return frozenset(leaves)


def verdict(result, expected):
    """full / part / fail, and files whose bytes are not the expected ones."""
    got = found_contents(result) & set(expected)
    extra = [sha for sha in result["shas"]
             if sha not in expected and not set(result["tars"].get(sha, [])) & set(expected)]
    if got == set(expected):
        return "full", extra
    return ("part" if got else "fail"), extra


def describe(result, expected, name_others=False):
    kind, extra = verdict(result, expected)
    got = len(found_contents(result) & set(expected))
    text = "%s %d/%d exit %s" % (kind, got, len(expected), result["code"])
    if extra:
        text += ", %d other file%s" % (len(extra), "s" if len(extra) > 1 else "")
        if name_others:
            text += " (%s)" % ", ".join(result["names"].get(sha, sha[:12]) for sha in extra[:4])
    if result.get("evidence"):
        text += ", evidence: " + "; ".join(sorted(set(result["evidence"]))[:4]).replace("|", "/")
    return text


def collect_archives(fixtures):
    manifests = read_manifests(fixtures)
    archives = []
    for name, rows in sorted(manifests.items()):
        folder = name.split("/")[0]
        path = os.path.join(fixtures, name)
        if folder not in FOLDERS or not os.path.isfile(path):
            continue
        expected = expected_contents(rows)
        if not expected:
            continue  # damaged, or nothing but encrypted members and links: no valid content to read
        archives.append({"name": name, "path": path, "folder": folder, "format": format_of(path),
                         "expected": expected, "encrypted": any(r[0] == "encrypted" for r in rows),
                         "contradicting": contradicting_rows(rows)})
    outside = os.path.join(fixtures, "outside")
    for source in sorted(os.listdir(outside)):
        folder = os.path.join(outside, source)
        if not os.path.isdir(folder):
            continue
        for file in sorted(os.listdir(folder)):
            path = os.path.join(folder, file)
            if os.path.isfile(path) and not os.path.islink(path):
                archives.append({"name": "outside/%s/%s" % (source, file), "path": path, "folder": "outside",
                                 "format": format_of(path), "expected": None, "encrypted": False,
                                 "contradicting": []})
    return archives


def versions():
    def first_line(command, pick=None):
        try:
            text = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, timeout=20).stdout
        except (OSError, subprocess.TimeoutExpired):
            return "not installed"
        lines = [line.strip() for line in text.decode("utf-8", "replace").splitlines() if line.strip()]
        if pick:
            lines = [line for line in lines if pick in line] or lines
        return lines[0] if lines else "?"
    return [
        ("7z", first_line(["7z"], "7-Zip")),
        ("unar", first_line(["unar", "-v"])),
        ("bsdtar / libarchive", first_line(["bsdtar", "--version"])),
        ("unzip", first_line(["unzip", "-v"])),
        ("cabextract", first_line(["cabextract", "--version"])),
        ("arj", first_line(["arj"], "ARJ")),
        ("lha", "lha -> %s" % os.path.realpath(shutil.which("lha")) if shutil.which("lha") else "not installed"),
    ]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--fixtures", default="/work/shared/fixtures")
    parser.add_argument("--jobs", type=int, default=3)
    parser.add_argument("--out", default="bench/READERS.md")
    args = parser.parse_args()

    dos = os.path.abspath(os.path.join(args.build, "dos"))
    tools = {"installed": {r for r in OTHER_READERS if shutil.which(r)}, "krondell": {},
             "timeout": shutil.which("timeout") or "/usr/bin/timeout"}
    archives = collect_archives(args.fixtures)
    for archive in archives:
        tools["krondell"][archive["format"]] = os.path.join(dos, krondell_program(archive["format"]))
    for program in set(tools["krondell"].values()):
        if not os.access(program, os.X_OK):
            sys.exit("reader_table: %s is not built (cmake --build %s)" % (program, args.build))

    wall = time.monotonic()
    runs = run_all(archives, tools, args.jobs)
    wall = time.monotonic() - wall

    for archive in archives:
        archive["agreed_by"] = []
        if archive["expected"] is None:
            archive["expected"], archive["agreed_by"] = outside_reference(archive["results"])
            if archive["expected"] is None and archive["agreed_by"]:
                archive["split"], archive["agreed_by"] = archive["agreed_by"], []

    report = render(archives, tools, wall, runs, args)
    print(report)
    with open(args.out, "w", encoding="utf-8") as f:
        f.write(report + "\n")


def run_all(archives, tools, jobs):
    """Every fitting reader on every archive, at most `jobs` at a time; the number of runs."""
    passwd_before = os.path.exists("/tmp/passwd")
    scratch = tempfile.mkdtemp(prefix="reader_table.")
    pending = []
    try:
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, jobs)) as pool:
            for archive in archives:
                archive["results"] = {}
                for reader in READERS:
                    if relevant(reader, archive["format"], tools) == "run":
                        pending.append((archive, reader, pool.submit(run_reader, reader, archive, tools, scratch)))
            for archive, reader, future in pending:
                archive["results"][reader] = future.result()
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
        # A link to /tmp followed by a member written through it (the lzh
        # symlink samples) lands there with the readers that follow links.
        if not passwd_before and os.path.exists("/tmp/passwd"):
            os.remove("/tmp/passwd")
    return len(pending)


def kind_of(archive):
    return "%s: %s" % (archive["folder"], archive["format"])


def render(archives, tools, wall, runs, args):
    order = {folder: i for i, folder in enumerate(FOLDERS + ["outside"])}
    kinds = defaultdict(list)
    unresolved = defaultdict(list)
    for archive in archives:
        (kinds if archive["expected"] else unresolved)[kind_of(archive)].append(archive)
    sorted_kinds = sorted(kinds, key=lambda k: (order[k.split(":")[0]], k))

    lines = ["# Which reader reads which archive of the fixture collection", ""]
    lines.append("Made by `bash bench/reader_table.sh` on %s (%d reader runs, %.0f s wall with %d jobs)."
                 % (datetime.datetime.now().strftime("%Y-%m-%d %H:%M"), runs, wall, args.jobs))
    lines.append("")
    for name, version in versions():
        lines.append("- %s: %s" % (name, version))
    lines += ["",
              "Each cell: archives read fully / partly / not at all, and the readers' summed wall time. A kind is "
              "the collection's folder and the format by signature; only valid archives count (the manifests' `ok` "
              "members with a known SHA-256; `fail` archives and archives of encrypted members only are left out). "
              "Archives of outside/ count when at least two other readers exit 0 with the same contents, which "
              "then stand for the manifest. `krondell alone` runs krondell's unpacker for the kind (PKUNZIP.EXE "
              "for ZIP and ZIP self-extractors, PKXARC.EXE for ARC/PAK, UNPACK.EXE for the rest) with "
              "PATH=%s; `+ second readers` with the normal PATH. `-`: not a reader of that format." % EMPTY_PATH,
              ""]
    header = "| kind | valid | " + " | ".join(READERS) + " |"
    lines += [header, "|" + "---|" * (len(READERS) + 2)]
    for kind in sorted_kinds:
        members = kinds[kind]
        cells = []
        for reader in READERS:
            state = relevant(reader, members[0]["format"], tools)
            if state != "run":
                cells.append(state)
                continue
            counts = {"full": 0, "part": 0, "fail": 0}
            seconds = 0.0
            for archive in members:
                result = archive["results"][reader]
                counts[verdict(result, archive["expected"])[0]] += 1
                seconds += result["seconds"]
            cells.append("%d / %d / %d, %.1f s" % (counts["full"], counts["part"], counts["fail"], seconds))
        lines.append("| %s | %d | %s |" % (kind, len(members), " | ".join(cells)))
    lines.append("")

    if unresolved:
        lines += ["Outside archives left out (no two other readers agree, or none reads them): " +
                  ", ".join("%s %d" % (k, len(v)) for k, v in sorted(unresolved.items())) + ".", ""]
        split = [a for group in unresolved.values() for a in group if a.get("split")]
        if split:
            lines += ["Left out because two groups of readers agree on different contents:", ""]
            for archive in split:
                own = archive["results"]
                lines.append("- `%s`: %s; krondell alone exit %s, with second readers exit %s, alike with %s" % (
                    archive["name"], " vs ".join(archive["split"]), own[KRONDELL_ALONE]["code"],
                    own[KRONDELL_SECOND]["code"], alike_with(own) or "none"))
            lines.append("")
        lines += ["The others left out, with what krondell (with second readers) and the other readers did "
                  "(exit status / files left):", ""]
        for kind in sorted(unresolved, key=lambda k: (order[k.split(":")[0]], k)):
            for archive in unresolved[kind]:
                if archive.get("split"):
                    continue
                own = archive["results"]
                runs = ["%s %s/%d" % (r, own[r]["code"], len(own[r]["shas"])) for r in OTHER_READERS if r in own]
                lines.append("- `%s` (%s): krondell %s/%d%s; %s" % (
                    archive["name"], archive["format"], own[KRONDELL_SECOND]["code"], len(own[KRONDELL_SECOND]["shas"]),
                    ", evidence" if own[KRONDELL_SECOND]["evidence"] else "", ", ".join(runs)))
        lines.append("")

    doubtful = ["- `%s`: %s" % (a["name"], ", ".join(a["contradicting"])) for a in archives if a["contradicting"]]
    if doubtful:
        lines += ["## Manifest rows to doubt", "",
                  "Listed with the SHA-256 of an empty file but a size above 0; counted as the manifest says.", ""]
        lines += doubtful + [""]

    lines += render_wrong(archives)
    lines += ["## Valid archives krondell does not read fully", "",
              "Per archive: what krondell's unpacker did alone and with its second readers (full/part/fail, "
              "expected contents found, exit status, other files left, evidence files), then the other readers.",
              ""]
    for kind in sorted_kinds:
        missed = [a for a in kinds[kind]
                  if any(verdict(a["results"][r], a["expected"])[0] != "full" for r in (KRONDELL_ALONE, KRONDELL_SECOND))]
        if not missed:
            continue
        lines += ["### %s (%d of %d)" % (kind, len(missed), len(kinds[kind])), ""]
        for archive in missed:
            lines.append("- `%s`%s%s" % (archive["name"], " (has encrypted members)" if archive["encrypted"] else "",
                                          " (reference: %s)" % ", ".join(archive["agreed_by"]) if archive["agreed_by"] else ""))
            own = archive["results"]
            alone = describe(own[KRONDELL_ALONE], archive["expected"], True) + error_note(own[KRONDELL_ALONE])
            second = describe(own[KRONDELL_SECOND], archive["expected"], True) + error_note(own[KRONDELL_SECOND])
            if alone == second:
                lines.append("  - krondell alone and with second readers: " + alone)
            else:
                lines.append("  - krondell alone: %s; with second readers: %s" % (alone, second))
            others = ["%s %s" % (r, describe(own[r], archive["expected"])) for r in OTHER_READERS if r in own]
            lines.append("  - others: " + "; ".join(others))
        lines.append("")
    return "\n".join(lines)


def alike_with(results):
    """The other readers that left what krondell (with second readers) left."""
    own = leaf_contents(results[KRONDELL_SECOND])
    return ", ".join(r for r in OTHER_READERS if r in results and own and leaf_contents(results[r]) == own)


def error_note(result):
    return " (%s)" % result["error"].replace("|", "/") if result["error"] and result["code"] != 0 else ""


def render_wrong(archives):
    """krondell runs that exit 0 yet miss expected contents: a wrong reading, not a refusal."""
    wrong, other_files = [], []
    for archive in archives:
        if not archive["expected"]:
            continue
        found = defaultdict(list)
        for reader in (KRONDELL_ALONE, KRONDELL_SECOND):
            result = archive["results"][reader]
            kind, extra = verdict(result, archive["expected"])
            if result["code"] == 0 and (kind != "full" or extra):
                found[(kind, describe(result, archive["expected"], True))].append(reader)
        for (kind, text), readers in found.items():
            who = "both" if len(readers) == 2 else readers[0]
            if kind != "full":
                wrong.append("- `%s` (%s): exit 0 but %s" % (archive["name"], who, text))
            else:
                other_files.append("- `%s` (%s): %s" % (archive["name"], who, text))
    lines = ["## Wrong readings (exit 0, expected contents missing)", ""]
    lines += wrong or ["None."]
    lines += ["", "## Read fully with exit 0, but other files left beside the expected ones", "",
              "(krondell keeps a link as a file holding its target's name.)", ""]
    lines += other_files or ["None."]
    return lines + [""]


if __name__ == "__main__":
    main()
