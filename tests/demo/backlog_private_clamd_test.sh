#!/usr/bin/env bash
# krondell --backlog over 200 uploads with a database of 500,000 hash
# signatures and no clamd to use: the backlog starts clamd itself, so the
# database is loaded once, and every upload is checked once. Run on a
# terminal (tmux) it shows its progress line; killed half way it leaves no
# clamd behind, and started again it goes on where it stopped.
set -euo pipefail
krondell=$1
source_dir=$2
. "$source_dir/tests/support/needs.sh"
. "$source_dir/tests/support/board_forms.sh"
need_programs tmux python3
clamd=$(command -v clamd || true)
[ -n "$clamd" ] || clamd=/usr/sbin/clamd
[ -x "$clamd" ] || skip "clamd is not installed"

tmp=$(mktemp -d)
tmux_server="krondell-backlog-$$"
cleanup() {
  tmux -L "$tmux_server" kill-server 2>/dev/null || true
  [ -n "${KEEP:-}" ] || rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

# A WWIV 5 board: chain.txt as WWIV 5 writes it (line 17 the gfiles folder,
# line 19 the sysop's log), one upload folder.
board="$tmp/board"
mkdir -p "$board"/{bbs,gfiles,data,home,work,files/uploads} "$tmp/bin" "$tmp/temp"
chain_file wwiv5 "$board/gfiles" "$board/data" > "$board/bbs/chain.txt"
dirs_file wwiv5 "$board/files/uploads" > "$board/home/DIRS.TXT"
sysop_log="$board/gfiles/$(sysop_log_name wwiv5)"

# 200 uploads named in lower case as WWIV 5 names them, every 40th holding
# the EICAR test file; a database folder of 500,000 random MD5 signatures
# and the EICAR one.
python3 - "$board/files/uploads" "$tmp/db" "$source_dir/tests/fixtures/signatures/krondell-demo.ndb" <<'PY'
import os, random, shutil, sys, zipfile
uploads, db, eicar_db = sys.argv[1:4]
eicar = b'X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*'
for n in range(200):
    with zipfile.ZipFile(os.path.join(uploads, "up%03d.zip" % n), "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("README.TXT", "upload %d of the backlog\n" % n * 20)
        if n % 40 == 7:
            z.writestr("EICAR.COM", eicar)
random.seed(15)
os.makedirs(db)
with open(os.path.join(db, "synth.hdb"), "w") as f:
    f.write("".join("%032x:%d:Synth.Hash-%d\n" % (random.getrandbits(128), 1000 + n % 5000, n)
                    for n in range(500000)))
shutil.copy(eicar_db, db)
PY

# clamd as the backlog finds it along PATH, noting each start.
cat > "$tmp/bin/clamd" <<EOF
#!/bin/sh
echo \$\$ >> "$tmp/clamd-starts"
exec "$clamd" "\$@"
EOF
chmod +x "$tmp/bin/clamd"

# What the backlog runs with: no clamd named, no host clamd.conf that
# would do, the signatures named.
cat > "$tmp/run.sh" <<EOF
#!/bin/sh
cd "$board/home"
echo \$\$ > "$tmp/krondell.pid"
exec env -u KRONDELL_CLAMD -u KRONDELL_DRIVES -u COMSPEC TMPDIR="$tmp/temp" PATH="$tmp/bin:$PATH" \
  KRONDELL_TEST_CLAMD_CONF="$tmp/no-clamd.conf" KRONDELL_SIGNATURES="$tmp/db" \
  KRONDELL_TOOLS="$(dirname "$krondell")/dos" "$krondell" --backlog ../work ../bbs
EOF
chmod +x "$tmp/run.sh"

log="$board/gfiles/SCANNED/KRONDELL.001"
checked() { if [ -f "$log" ]; then grep -c . "$log" || true; else echo 0; fi; }
running() { [ -n "$1" ] && kill -0 "$1" 2>/dev/null; }

# First backlog, on a terminal: the progress line is seen; killed once
# about half is checked.
tmux -L "$tmux_server" -f /dev/null new-session -d -x 160 -y 40 "$tmp/run.sh"
seen_progress=false
for _ in $(seq 1 1200); do
  tmux -L "$tmux_server" capture-pane -p 2>/dev/null | grep -q '\[[0-9]*/200\] [0-9]* found, ' && seen_progress=true
  [ "$(checked)" -ge 100 ] && break
  sleep 0.05  # a poll step: 1200 at most
done
[ "$(checked)" -ge 100 ] || fail "the first backlog did not get half way ($(checked) checked)"
kill -KILL "$(cat "$tmp/krondell.pid")"
first=$(checked)
$seen_progress || fail "no progress line was seen on the terminal"
[ "$(wc -l < "$tmp/clamd-starts")" -eq 1 ] || fail "the first backlog started clamd $(wc -l < "$tmp/clamd-starts") times"
first_clamd=$(sed -n 1p "$tmp/clamd-starts")
for _ in $(seq 1 400); do running "$first_clamd" || break; sleep 0.025; done
running "$first_clamd" && fail "the clamd of the killed backlog is still running"

# Started again (the scratch folder emptied, as the sysop does after a
# crash): it checks the rest.
rm -rf -- "$board/work"/* "$board/work"/.[!.]* 2>/dev/null || true
out=$("$tmp/run.sh")
grep -q "^clamd started for this backlog: signatures loaded once, in " <<<"$out" ||
  { echo "$out" | head -40; fail "the second backlog did not start its clamd"; }
second_checked=$(sed -n 's/^Backlog: \([0-9]*\) checked, .*/\1/p' <<<"$out")
[ -n "$second_checked" ] || { echo "$out" | tail -5; fail "no summary"; }
[ "$(checked)" -eq 200 ] || fail "$(checked) uploads in the checked-files log, not 200"
[ "$(grep . "$log" | sort | uniq -d | wc -l)" -eq 0 ] || fail "an upload is in the checked-files log twice"
[ "$(grep . "$log" | sort -u | wc -l)" -eq 200 ] || fail "not every upload is in the checked-files log"
# At most the check under way at the kill is done again.
[ $((first + second_checked)) -ge 200 ] && [ $((first + second_checked)) -le 201 ] ||
  fail "$first checked, then $second_checked: not on where it stopped"
[ "$(grep -c 'Krondelle Scanned' "$sysop_log")" -le 201 ] || fail "uploads were checked twice"
[ "$(grep -c 'POSSIBLE VIRUS' "$sysop_log")" -eq 5 ] || fail "the 5 infected uploads were not all found"

# One database load per backlog: one clamd each, every scan through it.
[ "$(wc -l < "$tmp/clamd-starts")" -eq 2 ] || fail "clamd was started $(wc -l < "$tmp/clamd-starts") times in all"
second_clamd=$(sed -n 2p "$tmp/clamd-starts")
engines=$(grep '^Engine: ' "$board/gfiles/SCANNED/SCANNED.TXT" | sort | uniq -c)
[ "$(wc -l <<<"$engines")" -eq 2 ] || { echo "$engines"; fail "expected one engine for each backlog"; }
grep -q "clamd of this krondell --backlog (pid $second_clamd), signatures from $tmp/db loaded once" <<<"$engines" ||
  { echo "$engines"; fail "the report does not show the second backlog's clamd"; }
[ "$(grep -c 'loaded once' <<<"$engines")" -eq 2 ] || { echo "$engines"; fail "a scan was not done by a backlog's clamd"; }
running "$second_clamd" && fail "the second backlog left its clamd running"
[ "$(ls "$tmp/temp" | wc -l)" -eq 1 ] || fail "the second backlog left its clamd's folder"
[ -z "$(ls -A "$board/work")" ] || fail "the scratch folder was left with files"
load=$(sed -n 's/^clamd started for this backlog: signatures loaded once, in \(.*\) s$/\1/p' <<<"$out")
total=$(sed -n 's/^Backlog: .* in \(.*\) s$/\1/p' <<<"$out")
echo "backlog: $first checked before the kill, $second_checked after; 500,001 signatures loaded once in ${load} s;" \
  "$second_checked checks in ${total} s"
