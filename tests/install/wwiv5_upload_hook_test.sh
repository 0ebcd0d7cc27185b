#!/usr/bin/env bash
# krondell-upload run as WWIV 5 runs UPLOAD_CMD: the line pasted into
# `bash -c` in the BBS root, %1 the node's chain.txt, %2 the upload folder
# with its trailing slash and %3 the file name in lower case, pasted in as
# they are; WWIV then ignores the exit status and only looks whether the
# upload's file is still there (gone: not listed).
source "$(dirname "$0")/install_support.sh"

install_into "$tmp/root"
hook="$tmp/root/usr/bin/krondell-upload"
# The demo board in WWIV 5's form: uploads named in lower case, chain.txt
# as WWIV 5 writes it (37 lines, LF line ends but CR LF on line 20, line 17
# the gfiles folder as a host path without a trailing slash, line 19 the
# instance's log inst-001.log, which WWIV keeps writing to). WWIV writes it
# into the node's temp folder anew before each program.
make_board "$tmp/bbs" wwiv5
root="$tmp/bbs"
uploads="$root/files/uploads"
mkdir -p "$root/e/1/temp"
mv "$root/bbs/chain.txt" "$tmp/chain.txt"
log=$sysop_log
echo "WWIV: the sysop logged on" >"$log"
records="$root/gfiles/SCANNED/KRONDELL.JSONL"
quarantine="$root/gfiles/SCANNED/QUARANT"
up=$(shown "$uploads")
[ -f "$uploads/clean.zip" ] && [ -f "$uploads/eicar.zip" ] || fail "the WWIV 5 board's uploads are not in lower case"

# Runs one UPLOAD_CMD line with %1 %2 %3 filled in, from the BBS root. The
# output goes through a pipe, so this returns once every process that
# holds it is done, a hook that an unquoted & sent to the background too.
upload_cmd() {
  local line=$1 file=$2
  cp "$tmp/chain.txt" "$root/e/1/temp/chain.txt"
  line=${line//%1/"$root/e/1/temp/chain.txt"}
  line=${line//%2/"$uploads/"}
  line=${line//%3/"$file"}
  (cd "$root" && "${clean_env[@]}" bash -c "$line") 2>&1 | cat >"$tmp/out"
}

# The line README.md gives, with this install's hook and the board's
# folders in place of /usr/bin and /srv/wwiv/krondell.
documented=$(grep -m1 -o 'UPLOAD_CMD = /usr/bin/krondell-upload .*' "$source_dir/README.md")
documented=${documented#UPLOAD_CMD = }
documented=${documented//\/usr\/bin\/krondell-upload/"$hook"}
documented=${documented//\/srv\/wwiv\/krondell\/work/"$root/work"}
documented=${documented//\/srv\/wwiv\/krondell/"$root/home"}
case $documented in
  *"'%1' '%2' '%3'") ;;
  *) fail "README.md's UPLOAD_CMD does not quote its arguments: $documented" ;;
esac

# Absolute paths, as the manual page shows; then relative ones, taken from
# the BBS root. Infected, the upload is taken off the board without
# KRONDELL_QUARANTINE: into SCANNED/QUARANT, its report beside it.
status=0
upload_cmd "$documented" clean.zip || status=$?
[ "$status" -eq 0 ] || { cat "$tmp/out"; fail "the hook exited $status"; }
expect_logged "$log" "$up\\CLEAN.ZIP" "No viruses found"
[ -f "$uploads/clean.zip" ] || fail "a clean upload was taken off the board"
status=0
upload_cmd "$hook home work '%1' '%2' '%3'" eicar.zip || status=$?
[ "$status" -eq 0 ] || { cat "$tmp/out"; fail "the hook exited $status with relative folders"; }
expect_logged "$log" "$up\\EICAR.ZIP" "POSSIBLE VIRUS !!"
[ ! -e "$uploads/eicar.zip" ] || fail "the infected upload is still on the board"
[ -f "$quarantine/eicar.zip" ] || fail "the infected upload is not in $quarantine"
grep -qF "POSSIBLE VIRUS" "$quarantine/eicar.zip.txt" || fail "no note beside the quarantined upload"
head -1 "$log" | grep -qx "WWIV: the sysop logged on" || fail "WWIV's own log lines are gone"
recorded=$(tr -d '\r' <"$root/gfiles/SCANNED/KRONDELL.001")
grep -qxF "$up\\CLEAN.ZIP" <<<"$recorded" || fail "clean.zip is not in the checked-files log"
if grep -qxF "$up\\EICAR.ZIP" <<<"$recorded"; then fail "eicar.zip left the board but is in the checked-files log"; fi

# On a board with a backlog, the upload just made is checked first; with
# KRONDELL_QUARANTINE an infected one goes to that folder, a clean one
# stays; the three-argument form still checks the backlog.
mkdir -p "$tmp/quarantine"
cp "$quarantine/eicar.zip" "$uploads/newbad.zip"
cp "$uploads/clean.zip" "$uploads/newgood.zip"
status=0
upload_cmd "KRONDELL_QUARANTINE=$tmp/quarantine $documented" newbad.zip || status=$?
[ "$status" -eq 0 ] || { cat "$tmp/out"; fail "the hook exited $status"; }
[ ! -e "$uploads/newbad.zip" ] || fail "the infected upload is still on the board"
[ -f "$tmp/quarantine/newbad.zip" ] || fail "the infected upload is not in quarantine"
grep -qF "POSSIBLE VIRUS" "$tmp/quarantine/newbad.zip.txt" || fail "no note beside the quarantined upload"
expect_logged "$log" "$up\\NEWBAD.ZIP" "POSSIBLE VIRUS !!"
upload_cmd "KRONDELL_QUARANTINE=$tmp/quarantine $documented" newgood.zip
[ -f "$uploads/newgood.zip" ] || fail "a clean upload was moved"
expect_logged "$log" "$up\\NEWGOOD.ZIP" "No viruses found"
before=$(grep -c 'Krondelle Scanned' "$log")
upload_cmd "$hook $root/home $root/work %1" - || fail "the three-argument form failed"
[ "$(grep -c 'Krondelle Scanned' "$log")" -eq $((before + 1)) ] || fail "the three-argument form checked nothing of the backlog"

# Not quoted, v&1.zip sends the hook to the background with the name v:
# it checks no other upload in its place (WWIV then lists v&1.zip), and
# the sysop's log says why.
# Asked directly, the hook's status for a name that is not a file is 3.
cp "$quarantine/eicar.zip" "$uploads/v&1.zip"
before=$(wc -l <"$records")
upload_cmd "$hook $root/home $root/work %1 %2 %3" 'v&1.zip' || true
[ "$(wc -l <"$records")" -eq "$before" ] || { cat "$tmp/out"; fail "a cut name had another upload checked"; }
[ -f "$uploads/v&1.zip" ] || fail "a cut name: the upload itself was moved"
grep -qF "Krondelle was given $uploads/v, which is not a file: UPLOAD_CMD must quote its arguments ('%1' '%2' '%3')" \
  "$tmp/out" || { cat "$tmp/out"; fail "a cut name is not named on the console"; }
tr -d '\r' <"$log" | grep -A1 -xF "  Krondelle was given $uploads/v, which is not a file:" |
  grep -qxF "  nothing was checked. UPLOAD_CMD must quote its arguments ('%1' '%2' '%3')" ||
  { cat "$log"; fail "a cut name has no block in the sysop's log"; }
status=0
upload_cmd "$documented" gone.zip || status=$?
[ "$status" -eq 3 ] || { cat "$tmp/out"; fail "a name that is not a file: status $status, expected 3"; }
[ "$(wc -l <"$records")" -eq "$before" ] || fail "a name that is not a file had another upload checked"

# Names with what bash acts on, through the documented line: each infected
# one is off the board, in QUARANT, its block in the sysop's log; a clean
# upload under the same name afterwards is checked and stays.
names=('a(1).zip' 'v&1.zip' 'd$x.zip' 'h#1.zip' 's p.zip')
for name in "${names[@]}"; do
  cp "$quarantine/eicar.zip" "$uploads/$name"
  upload_cmd "$documented" "$name" || true
  if [ -e "$uploads/$name" ] || [ ! -f "$quarantine/$name" ]; then
    cat "$tmp/out"
    fail "infected $name: not taken off the board into $quarantine"
  fi
  tr -d '\r' <"$log" | grep -qxF "  Moved to $quarantine/$name" || { cat "$log"; fail "infected $name: no block"; }
  cp "$uploads/clean.zip" "$uploads/$name"
  upload_cmd "$documented" "$name" || true
  [ -f "$uploads/$name" ] || { cat "$tmp/out"; fail "clean $name: taken off the board"; }
  tail -1 "$records" | grep -F "\"host_path\":\"$uploads/$name\"" | grep -qF '"verdict":"clean"' ||
    { cat "$tmp/out"; fail "clean $name: not the upload checked"; }
done

# KRONDELL_QUARANTINE=none keeps an infected upload where it is.
cp "$quarantine/eicar.zip" "$uploads/kept.zip"
upload_cmd "KRONDELL_QUARANTINE=none $documented" kept.zip || true
[ -f "$uploads/kept.zip" ] || fail "KRONDELL_QUARANTINE=none: the infected upload was moved"
expect_logged "$log" "$up\\KEPT.ZIP" "POSSIBLE VIRUS !!"

# Each mistake is named, with status 2, before anything runs.
before=$(grep -c 'Krondelle Scanned' "$log")
cases=(
  "$hook $root/home $root/work|usage:"
  "$hook $root/nohome $root/work %1 %2 %3|HOME $root/nohome: no such folder"
  "$hook $root/home $root/nowork %1 %2 %3|SCRATCH $root/nowork: no such folder"
  "$hook $root/home $root/work $root/e/2/temp/chain.txt|CHAINFILE $root/e/2/temp/chain.txt: no such file"
  "$hook '' $root/work %1|HOME (the folder of DIRS.TXT) is empty"
)
for item in "${cases[@]}"; do
  line=${item%%|*} message=${item#*|}
  status=0
  upload_cmd "$line" x.zip || status=$?
  [ "$status" -eq 2 ] || { cat "$tmp/out"; fail "'$line': status $status, expected 2"; }
  grep -qF "krondell-upload: $message" "$tmp/out" || { cat "$tmp/out"; fail "'$line': expected '$message'"; }
done
[ "$(grep -c 'Krondelle Scanned' "$log")" -eq "$before" ] || fail "a failed hook call must not run a check"

# Without krondell beside it, and none on PATH, the hook says so.
if ! PATH=/usr/bin:/bin command -v krondell >/dev/null; then
  cp "$hook" "$tmp/lonely-hook"
  status=0
  upload_cmd "$tmp/lonely-hook $root/home $root/work %1 %2 %3" x.zip || status=$?
  if [ "$status" -ne 2 ] || ! grep -qF "krondell: not found" "$tmp/out"; then
    cat "$tmp/out"
    fail "a missing krondell is not named"
  fi
fi

# With a drive map (C: the BBS root), the hook's folders, WWIV's %1, %2 and
# chain.txt's line 17 are all host paths: taken through the map, the
# upload is checked and taken off the board.
mkdir -p "$root/home2"
printf 'C:\\FILES\\UPLOADS\r\n' >"$root/home2/DIRS.TXT"
cp "$quarantine/eicar.zip" "$uploads/drv(1).zip"
status=0
upload_cmd "KRONDELL_DRIVES=C=$root $hook $root/home2 $root/work '%1' '%2' '%3'" 'drv(1).zip' || status=$?
[ "$status" -eq 0 ] || { cat "$tmp/out"; fail "with a drive map the hook exited $status"; }
expect_logged "$log" 'C:\FILES\UPLOADS\DRV(1).ZIP' "POSSIBLE VIRUS !!"
[ ! -e "$uploads/drv(1).zip" ] && [ -f "$quarantine/drv(1).zip" ] ||
  { cat "$tmp/out"; fail "with a drive map the infected upload is not in $quarantine"; }
echo "WWIV 5 hook: uploads checked and recorded"
