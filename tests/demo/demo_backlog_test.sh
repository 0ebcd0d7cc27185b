#!/usr/bin/env bash
# The demo board worked off with the real tools, in WWIV 5's form and in a
# DOS board's: every upload checked once, whatever its kind, the EICAR
# uploads found (one of them in an ARC inside a ZIP, which only our
# unpacking reaches), the clean ones clean and recorded, then nothing left
# to do.
set -euo pipefail
krondell=$1
source_dir=$2
. "$source_dir/tests/support/demo_board.sh"

for form in "${board_forms[@]}"; do
  use_demo_board "$form"
  runs=0
  while :; do
    runs=$((runs + 1))
    [ $runs -le 15 ] || fail "$form: the backlog was not worked off in 15 runs"
    out=$("$krondell" "$board/work" "$board/bbs")
    [ -z "$(ls -A "$board/work")" ] || fail "$form: run $runs left files in the scratch folder"
    case "$out" in *"No Compressed files found to scan"*) break ;; esac
  done
  [ $runs -eq 12 ] || fail "$form: expected 11 checks and a run with nothing to do, got $runs runs"

  [ -f "$sysop_log" ] || fail "$form: no sysop's log at $sysop_log"
  up=$uploads_shown
  sw=$shareware_shown
  expect_block() {
    local path=$1 result=$2
    tr -d '\r' < "$sysop_log" | grep -A1 -F -x "  Krondelle Scanned $path," | grep -qF "$result" ||
      { cat "$sysop_log"; fail "$form: $path: expected a Scanned line followed by $result"; }
  }
  expect_block "$up\\CLEAN.ZIP" "No viruses found"
  expect_block "$up\\EICAR.ZIP" "POSSIBLE VIRUS !!"
  expect_block "$up\\NESTED.ZIP" "POSSIBLE VIRUS !!"
  # One finding line for the one infected file, where it sat deepest.
  nested=$(tr -d '\r' < "$sysop_log" | grep -A4 -F -x "  Krondelle Scanned $up\\NESTED.ZIP," | grep '^  - ' || true)
  [ "$nested" = "  - NESTED.ZIP > INNER.ARC > DEEP.COM: Krondell.Test.EICAR.UNOFFICIAL (also found in the upload as a whole)" ] ||
    fail "$form: NESTED.ZIP's block should name DEEP.COM once: $nested"
  expect_block "$sw\\FILES.ARC" "No viruses found"
  expect_block "$sw\\PACK.EXE" "No viruses found"
  expect_block "$sw\\HELLO.COM" "No viruses found"
  expect_block "$up\\GAMES.LZH" "No viruses found"
  expect_block "$up\\OLDGAME.ARJ" "No viruses found"
  expect_block "$up\\TOOLS.7Z" "POSSIBLE VIRUS !!"
  expect_block "$sw\\SOURCE.TGZ" "No viruses found"
  expect_block "$sw\\NOTES.TXT" "No viruses found"
  [ "$(grep -c 'Krondelle Scanned' "$sysop_log")" -eq 11 ] || fail "$form: each upload must be reported once"
  report="$board/gfiles/SCANNED/SCANNED.TXT"
  grep -q "EICAR" "$report" || fail "$form: the report does not name the EICAR finding"
  grep -q "DEEP.COM: Krondell.Test.EICAR" "$report" || fail "$form: the ARC inside NESTED.ZIP was not unpacked and scanned"
  recorded=$(tr -d '\r' < "$board/gfiles/SCANNED/KRONDELL.001")
  [ "$(grep -c . <<<"$recorded")" -eq 11 ] || fail "$form: the checked-files log must hold the 11 uploads"
  grep -qxF "$up\\CLEAN.ZIP" <<<"$recorded" || { echo "$recorded"; fail "$form: CLEAN.ZIP is not recorded"; }
  checks=$("$krondell" --report "$board/bbs" 30)
  grep -qF "  $up\\CLEAN.ZIP" <<<"$checks" || { echo "$checks"; fail "$form: --report does not name $up\\CLEAN.ZIP"; }
  # No path the sysop reads mixes the two separators: each is a DOS path
  # with its drive or a host path.
  mixed=$(cat "$sysop_log" "$report" | tr -d '\r' | { grep -a '/' || true; } | { grep -aF '\' || true; })
  mixed+=$({ grep -a '/' <<<"$checks" || true; } | { grep -aF '\' || true; })
  [ -z "$mixed" ] || fail "$form: paths mixing '/' and '\\': $mixed"
  echo "demo backlog, $form board: $runs runs, 11 uploads checked"
done
