#!/usr/bin/env bash
# krondell.exe under Wine where the scanner has no engine of its own and
# everything rests on clamd: with none answering, a backlog says so in one
# line and checks nothing, and a single check's block names the reason;
# KRONDELL_SIGNATURES is refused, saying clamd loads the signatures; a
# clamd without AlertEncrypted is found out by the scanner's probe and
# every block says so, naming the setting, while our own evidence of an
# encrypted member still makes the upload a finding.
#   clamd_checks_under_wine_test.sh BUILD_FOLDER SOURCE_FOLDER WINE WINEPREFIX
set -euo pipefail
build=$1
source_dir=$2
wine=$3
prefix=$4
. "$source_dir/tests/windows/wine_support.sh"
need_programs zip python3
board=$tmp

mkdir -p "$board"/{bbs,gfiles,data,home,work,files/uploads,db,src}
{
  for line in $(seq 1 16); do echo "value $line"; done
  printf '%s\r\n' "$(windows "$board/gfiles")" "$(windows "$board/data")"
  echo "sysop.log"
  for line in $(seq 20 37); do echo "value $line"; done
} > "$board/bbs/chain.txt"
printf '%s\r\n' "$(windows "$board/files/uploads")" > "$board/home/DIRS.TXT"
cd "$board/src"
echo "A clean text file." > README.TXT
echo "Kept secret." > SECRET.TXT
zip -q -j "$board/files/uploads/CLEAN.ZIP" README.TXT
zip -q -j "$board/files/uploads/LOCKED.ZIP" README.TXT
zip -q -j -P secret "$board/files/uploads/LOCKED.ZIP" SECRET.TXT
log="$board/gfiles/sysop.log"
up=$(windows "$board/files/uploads" | tr a-z A-Z)

cd "$board/home"
run() {
  env WINEDEBUG=-all WINEPREFIX="$prefix" WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY= \
      KRONDELL_DRIVES='C=Z:\;Z=Z:\' KRONDELL_TOOLS="$(windows "$build/dos")" KRONDELL_QUARANTINE=none "$@" \
      "$wine" "$build/krondell.exe" ${mode:-} "$(windows "$board/work")" "$(windows "$board/bbs")" | tr -d '\r'
}

# No clamd: a backlog says so in one line and checks nothing.
nobody=$(free_port)
mode=--backlog
out=$(run KRONDELL_CLAMD="127.0.0.1:$nobody")
[ "$out" = "No clamd answers at 127.0.0.1:$nobody (start ClamAV's clamd service, or set KRONDELL_CLAMD): nothing was checked" ] ||
  fail "a backlog with no clamd said:
$out"
out=$(run KRONDELL_SIGNATURES='C:\ClamAV\db')
case "$out" in
  "KRONDELL_SIGNATURES is not read here: clamd loads the signatures"*"Nothing was checked") ;;
  *) fail "a backlog with KRONDELL_SIGNATURES said:
$out" ;;
esac
[ ! -e "$log" ] && [ ! -e "$board/gfiles/SCANNED" ] || fail "a backlog that could not scan left records"

# No clamd, one check: its block names the reason, and it is retried.
mode=
out=$(run KRONDELL_CLAMD="127.0.0.1:$nobody")
tr -d '\r' < "$log" | grep -A1 -F "  Krondelle could not scan $up\\CLEAN.ZIP (scanner status 2)" |
  grep -qF "  clamd unreachable at 127.0.0.1:$nobody" || fail "the block does not say why:
$(tr -d '\r' < "$log")"

# A clamd left at AlertEncrypted no: the block of a clean upload and the
# block of an encrypted one both say so; ours still finds the encrypted one.
echo "0123456789abcdef0123456789abcdef:68:Krondell.Test.Nothing" > "$board/db/test.hdb"
start_clamd "$board/db" no
warning="clamd does not alert on encrypted files: set AlertEncrypted yes in its clamd.conf"
for upload in CLEAN.ZIP LOCKED.ZIP; do
  out=$(run KRONDELL_CLAMD="127.0.0.1:$clamd_port")
  case "$out" in *"SCAN: $warning"*) ;; *) fail "the console does not say clamd passes encrypted files:
$out" ;; esac
done
expect_block() {
  tr -d '\r' < "$log" | grep -A4 -F -x "  Krondelle Scanned $up\\$1," | grep -qF "$2" ||
    fail "$1: no line $2 in its block:
$(tr -d '\r' < "$log")"
}
expect_block CLEAN.ZIP "No viruses found"
expect_block CLEAN.ZIP "  $warning"
expect_block LOCKED.ZIP "POSSIBLE VIRUS !!"
expect_block LOCKED.ZIP "not unpacked"
expect_block LOCKED.ZIP "  $warning"
tr -d '\r' < "$board/gfiles/SCANNED/SCANNED.TXT" | grep -qF "Engine warning: $warning" ||
  fail "the report has no Engine warning line"
echo "PASS"
