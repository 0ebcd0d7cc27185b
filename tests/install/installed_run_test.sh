#!/usr/bin/env bash
# An install into a DESTDIR holds the layout, and the installed program,
# moved to another prefix and run from a clean environment, finds its
# companion programs in ../lib/krondell/dos and checks uploads.
source "$(dirname "$0")/install_support.sh"

install_into "$tmp/root"
for file in bin/krondell bin/krondell-upload lib/krondell/dos/PKUNZIP.EXE lib/krondell/dos/PKXARC.EXE \
            lib/krondell/dos/SCAN.EXE lib/krondell/dos/SORT.EXE lib/krondell/dos/COMMAND.COM; do
  [ -x "$tmp/root/usr/$file" ] || fail "$file is not installed as a program"
done
for file in share/man/man1/krondell.1 share/man/man1/krondell-upload.1 share/doc/krondell/README.md \
            share/doc/krondell/DIRS.TXT.example share/doc/krondell/copyright; do
  [ -f "$tmp/root/usr/$file" ] || fail "$file is not installed"
done

# A prefix other than the one installed to.
mkdir -p "$tmp/elsewhere"
mv "$tmp/root/usr" "$tmp/elsewhere/krondell"
prefix="$tmp/elsewhere/krondell"

make_board "$tmp/board"
board="$tmp/board"
log=$sysop_log
up=$(shown "$board/files/uploads")
cd "$board/home"
for _ in 1 2; do
  status=0
  out=$("${clean_env[@]}" "$prefix/bin/krondell" "$board/work" "$board/bbs" 2>&1) || status=$?
  [ "$status" -eq 0 ] || { echo "$out"; fail "krondell exited $status"; }
done
expect_logged "$log" "$up\\CLEAN.ZIP" "No viruses found"
expect_logged "$log" "$up\\EICAR.ZIP" "POSSIBLE VIRUS !!"
# Both scans were of what PKUNZIP.EXE unpacked into the scratch folder.
report="$board/gfiles/SCANNED/SCANNED.TXT"
[ "$(tr -d '\r' <"$report" | grep -cxF "Target: $board/work")" -eq 2 ] || { cat "$report"; fail "the uploads were not unpacked and scanned"; }
grep -qF "EICAR.COM: Krondell.Test.EICAR" "$report" || { cat "$report"; fail "SCAN.EXE did not report the unpacked EICAR file"; }
[ -z "$(ls -A "$board/work")" ] || fail "the scratch folder was left with files"
echo "installed run: tools found under $prefix/lib/krondell/dos"
