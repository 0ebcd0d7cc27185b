#!/usr/bin/env bash
# Twelve runs started together on one board with a backlog: they take turns,
# all finish, every upload is checked exactly once, the log is consistent and
# no temporary file is left.
set -euo pipefail
krondell=$1
source_dir=$2
. "$source_dir/tests/support/demo_board.sh"
use_demo_board wwiv5

pids=()
for run in $(seq 1 13); do
  "$krondell" "$board/work" "$board/bbs" > "$tmp/run$run.out" 2>&1 &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid" || fail "a run failed"; done

log=$sysop_log
for upload in CLEAN.ZIP EICAR.ZIP NESTED.ZIP FILES.ARC PACK.EXE HELLO.COM GAMES.LZH OLDGAME.ARJ TOOLS.7Z SOURCE.TGZ NOTES.TXT; do
  count=$(grep -c "Scanned .*\\\\$upload," "$log" || true)
  [ "$count" -eq 1 ] || fail "$upload reported $count times"
done
checked=$(tr -d '\r' < "$board/gfiles/SCANNED/KRONDELL.001" | grep . | sort)
[ "$(printf '%s\n' "$checked" | wc -l)" -eq 11 ] || fail "the log must list the 11 uploads"
[ "$(printf '%s\n' "$checked" | uniq | wc -l)" -eq 11 ] || fail "the log lists an upload twice"
idle=$(grep -l "No Compressed files found to scan" "$tmp"/run*.out | wc -l)
[ "$idle" -eq 2 ] || fail "expected two runs with nothing left to do, got $idle"
leftovers=$(ls -A "$board/home" | grep -v '^DIRS.TXT$' || true)
[ -z "$leftovers" ] || fail "temporary files left: $leftovers"
[ -z "$(ls -A "$board/work")" ] || fail "the scratch folder was left with files"
waited=$(grep -l "Waiting for another check to finish ..." "$tmp"/run*.out | wc -l)
echo "13 runs: 11 uploads checked once each, $waited runs waited"
