#!/usr/bin/env bash
# krondell-upload run as WWIV 5 runs UPLOAD_CMD: through bash, in the BBS
# root, with %1 the node's chain.txt, %2 the upload folder and %3 the file.
source "$(dirname "$0")/install_support.sh"

install_into "$tmp/root"
hook="$tmp/root/usr/bin/krondell-upload"
make_board "$tmp/bbs"
root="$tmp/bbs"
# WWIV 5 writes chain.txt into the node's temp folder.
mkdir -p "$root/e/1/temp"
mv "$root/bbs/chain.txt" "$root/e/1/temp/chain.txt"
log="$root/gfiles/SYSOP.LOG"
up=$(upper "$root/files/uploads")

# Runs one UPLOAD_CMD line with %1 %2 %3 filled in, from the BBS root.
upload_cmd() {
  local line=$1 file=$2
  line=${line//%1/$root/e/1/temp/chain.txt}
  line=${line//%2/$root/files/uploads/}
  line=${line//%3/$file}
  (cd "$root" && "${clean_env[@]}" bash -c "$line") >"$tmp/out" 2>&1
}

# Absolute paths, as the manual page shows; then relative ones, taken from
# the BBS root.
status=0
upload_cmd "$hook $root/home $root/work %1 %2 %3" CLEAN.ZIP || status=$?
[ "$status" -eq 0 ] || { cat "$tmp/out"; fail "the hook exited $status"; }
expect_logged "$log" "$up\\CLEAN.ZIP" "No viruses found"
status=0
upload_cmd "$hook home work %1 %2 %3" EICAR.ZIP || status=$?
[ "$status" -eq 0 ] || { cat "$tmp/out"; fail "the hook exited $status with relative folders"; }
expect_logged "$log" "$up\\EICAR.ZIP" "POSSIBLE VIRUS !!"
recorded=$(tr -d '\r' <"$root/gfiles/SCANNED/KRONDELL.001")
for upload in CLEAN.ZIP EICAR.ZIP; do
  grep -qxF "$up\\$upload" <<<"$recorded" || fail "$upload is not in the checked-files log"
done

# On a board with a backlog, the upload just made is checked first; an
# infected one is taken off the board into quarantine with its report, a
# clean one stays; the three-argument form still checks the backlog.
mkdir -p "$tmp/quarantine"
cp "$root/files/uploads/EICAR.ZIP" "$root/files/uploads/NEWBAD.ZIP"
cp "$root/files/uploads/CLEAN.ZIP" "$root/files/uploads/NEWGOOD.ZIP"
status=0
upload_cmd "KRONDELL_QUARANTINE=$tmp/quarantine $hook $root/home $root/work %1 %2 %3" NEWBAD.ZIP || status=$?
[ "$status" -eq 0 ] || { cat "$tmp/out"; fail "the hook exited $status"; }
[ ! -e "$root/files/uploads/NEWBAD.ZIP" ] || fail "the infected upload is still on the board"
[ -f "$tmp/quarantine/NEWBAD.ZIP" ] || fail "the infected upload is not in quarantine"
grep -qF "POSSIBLE VIRUS" "$tmp/quarantine/NEWBAD.ZIP.txt" || fail "no note beside the quarantined upload"
expect_logged "$log" "$up\\NEWBAD.ZIP" "POSSIBLE VIRUS !!"
upload_cmd "KRONDELL_QUARANTINE=$tmp/quarantine $hook $root/home $root/work %1 %2 %3" NEWGOOD.ZIP
[ -f "$root/files/uploads/NEWGOOD.ZIP" ] || fail "a clean upload was moved"
expect_logged "$log" "$up\\NEWGOOD.ZIP" "No viruses found"
before=$(grep -c 'Krondelle Scanned' "$log")
upload_cmd "$hook $root/home $root/work %1" - || fail "the three-argument form failed"
[ "$(grep -c 'Krondelle Scanned' "$log")" -eq $((before + 1)) ] || fail "the three-argument form checked nothing of the backlog"

# Each mistake is named, with status 2, before anything runs.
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
  upload_cmd "$line" X.ZIP || status=$?
  [ "$status" -eq 2 ] || { cat "$tmp/out"; fail "'$line': status $status, expected 2"; }
  grep -qF "krondell-upload: $message" "$tmp/out" || { cat "$tmp/out"; fail "'$line': expected '$message'"; }
done
[ "$(grep -c 'Krondelle Scanned' "$log")" -eq $((before + 1)) ] || fail "a failed hook call must not run a check"

# Without krondell beside it, and none on PATH, the hook says so.
if ! PATH=/usr/bin:/bin command -v krondell >/dev/null; then
  cp "$hook" "$tmp/lonely-hook"
  status=0
  upload_cmd "$tmp/lonely-hook $root/home $root/work %1 %2 %3" X.ZIP || status=$?
  if [ "$status" -ne 2 ] || ! grep -qF "krondell: not found" "$tmp/out"; then
    cat "$tmp/out"
    fail "a missing krondell is not named"
  fi
fi
echo "WWIV 5 hook: uploads checked and recorded"
