#!/usr/bin/env bash
# Times krondell on a quiet board of D folders with F files each and a
# checked-files log listing every one of them (D*F lines), against scripts
# doing the same job:
#   nothing new, first runs    against a full listing: find | sort | comm
#   nothing new, quiet board   (the run before rested on stamps more than
#                              2 s after the board last changed) against
#                              find -newer LASTRUN over the folders
#   one new ZIP on that board  through a clamd of our own, against a script
#                              listing every file (find | sort | comm,
#                              unzip, clamdscan, sort -o of the log) and one
#                              resting on a stamp (only the folders and files
#                              newer than LASTRUN, unzip, clamdscan, the log
#                              merged with sort -m)
# Usage: bench/nothing_new_bench.sh [D] [F] [runs]   (defaults 100 1000 5)
#   CORES=C       pin both sides to C cores (taskset), from FIRST_CORE (0)
#   ROWS_FILE=F   append the rows to F (as backlog_bench.sh reads them)
#                 instead of printing a table
#   KEEP=1        keep the temp folder
set -euo pipefail
# Read whole before it runs, so an edit during a long run cannot break it.
{
top=$(cd "$(dirname "$0")/.." && pwd)
krondell="$top/build/krondell"
ndb="$top/tests/fixtures/signatures/krondell-demo.ndb"
dirs=${1:-100}
files=${2:-1000}
runs=${3:-5}
# An 8.3-valid folder name, so the board's paths are plain DOS paths.
tmp=$(mktemp -d /tmp/NN_XXXXX)
. "$top/bench/bench_lib.sh"
cleanup() {
  stop_clamd
  if [ -n "${KEEP:-}" ]; then echo "board in $tmp" >&2; else rm -rf "$tmp"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM
export LC_ALL=C
unset KRONDELL_DRIVES KRONDELL_TOOLS KRONDELL_CLAMD COMSPEC || true
export KRONDELL_SIGNATURES="$ndb"
pin=()
[ -z "${CORES:-}" ] || pin=(taskset -c "${FIRST_CORE:-0}-$((${FIRST_CORE:-0} + CORES - 1))")
rows_file=${ROWS_FILE:-$tmp/rows.tsv}
[ -n "${ROWS_FILE:-}" ] || : > "$rows_file"

measure_wrapper_cost
mkdir -p "$tmp"/{bbs,gfiles/SCANNED,home,work}
{ for i in $(seq 1 16); do echo x; done; echo "$tmp/gfiles"; echo x; echo sysop.log; } > "$tmp/bbs/chain.txt"
# The board's folders as krondell watches them: DOS paths on C:, the host's root.
shown_tmp=$(printf 'C:%s' "$tmp" | tr '/a-z' '\\A-Z')
: > "$tmp/home/DIRS.TXT"
log="$tmp/gfiles/SCANNED/KRONDELL.001"
: > "$log"
for d in $(seq -w 1 "$dirs"); do
  folder="$tmp/up/D$d"
  mkdir -p "$folder"
  (cd "$folder" && seq -f "F%05g.ZIP" 1 "$files" | xargs touch)
  echo "$folder" >> "$tmp/home/DIRS.TXT"
  [ "$d" = "$(seq -w 1 "$dirs" | head -1)" ] || printf '\r\n' >> "$log"
  seq -f "$shown_tmp\\UP\\D$d\\F%05g.ZIP" 1 "$files" | sed 's/$/\r/' >> "$log"
done
tr a-z A-Z < "$tmp/home/DIRS.TXT" > "$tmp/home/DIRS.NEW" && mv "$tmp/home/DIRS.NEW" "$tmp/home/DIRS.TXT"
cp "$tmp/home/DIRS.TXT" "$tmp/folders.txt"
# The scripts' logs: every file under its host name, sorted; the stamp of
# their last run, once the board was made.
find "$tmp/up" -type f -printf '%h\\%f\n' | sort > "$tmp/logged.host"
tr a-z A-Z < "$tmp/logged.host" > "$tmp/logged.sorted"
touch "$tmp/LASTRUN"
cd "$tmp/home"
first=$("$krondell" "$tmp/work" "$tmp/bbs" | tail -n 1)
case "$first" in
  *"No Compressed files found to scan"*) ;;
  *) echo "the board is not fully checked: $first" >&2; exit 1 ;;
esac

# ---- nothing new: the runs straight after the board was made, against a
# listing of every file
cat > "$tmp/full_listing.sh" << 'EOF'
find "$1" -type f | tr a-z A-Z | sed 's|/\([^/]*\)$|\\\1|' | sort | comm -23 - "$2"
EOF
[ -z "$(bash "$tmp/full_listing.sh" "$tmp/up" "$tmp/logged.sorted")" ] ||
  { echo "the full listing finds files not in the log" >&2; exit 1; }
label="nothing new, $dirs x $files ($((dirs * files)) log lines)"
measure nothing_new_full "$label: krondell, first runs" 1 -- "$krondell" "$tmp/work" "$tmp/bbs"
measure find_comm "$label: full listing, find|sort|comm" 1 -- bash "$tmp/full_listing.sh" "$tmp/up" "$tmp/logged.sorted"

# ---- nothing new on a quiet board: the folders and the log last changed
# more than 2 s ago, and the run before rested its listings on that.
sleep 2.1
"$krondell" "$tmp/work" "$tmp/bbs" > /dev/null
measure nothing_new_quiet "$label: krondell, quiet board" 1 -- "$krondell" "$tmp/work" "$tmp/bbs"
newer=(find "$tmp/up" -mindepth 1 -maxdepth 1 -type d -newer "$tmp/LASTRUN")
[ -z "$("${newer[@]}")" ] || { echo "find -newer sees changed folders on the quiet board" >&2; exit 1; }
measure find_newer "$label: stamp, find -newer LASTRUN" 1 -- "${newer[@]}"

# ---- one new upload on that quiet board, through a clamd of our own
mkdir -p "$tmp/src"
(cd "$tmp/src" &&
  echo "A new upload for the board." > README.TXT &&
  printf 'file_id: a tiny demo upload\r\n' > FILE_ID.DIZ &&
  printf '\xb4\x09\xba\x0c\x01\xcd\x21\xcd\x20Hello$' > HELLO.COM &&
  zip -q -j "$tmp/NEWUP.ZIP" README.TXT FILE_ID.DIZ HELLO.COM)
mkdir -p "$tmp/db"
cp "$ndb" "$tmp/db/"
start_clamd clamd "$tmp/db" "${pin[@]}"
shared_clamd_pid=$clamd_pid
clamdscan_cmd=(clamdscan -c "$clamd_conf" --fdpass --no-summary)
target="$tmp/up/D$(seq -w 1 "$dirs" | sed -n "$(( (dirs + 1) / 2 ))p")"
rm -rf "$tmp/gfiles.quiet"
cp -a "$tmp/gfiles" "$tmp/gfiles.quiet"
# The upload arrives on the quiet board, as a sysop's hook sees it: the run
# before found nothing new more than 2 s after the board last changed.
arrive_for_krondell() {
  rm -f "$target/NEWUP.ZIP"
  rm -rf "$tmp/gfiles" "$tmp/work"
  cp -a "$tmp/gfiles.quiet" "$tmp/gfiles"
  mkdir "$tmp/work"
  cp "$tmp/folders.txt" "$tmp/home/DIRS.TXT"
  sleep 2.1
  "$krondell" "$tmp/work" "$tmp/bbs" > /dev/null
  cp "$tmp/NEWUP.ZIP" "$target/NEWUP.ZIP"
}
# ... and for the scripts: their log and stamp as their last run left them.
arrive_for_script() {
  rm -f "$target/NEWUP.ZIP"
  rm -rf "$tmp/unzip.out"
  mkdir "$tmp/unzip.out"
  cp "$tmp/logged.host" "$tmp/log.host"
  # A second before the upload: file times move in clock ticks, and a stamp
  # made in the tick of the upload would hide it.
  touch -d "@$(($(date +%s) - 1))" "$tmp/LASTRUN"
  cp "$tmp/NEWUP.ZIP" "$target/NEWUP.ZIP"
}
# full_listing_check.sh UP LOG OUT SCANNER...: find the new file by listing
# them all, unpack it, scan it, log it, sort the log.
cat > "$tmp/full_listing_check.sh" << 'EOF'
up=$1 log=$2 out=$3
shift 3
new=$(find "$up" -type f -printf '%h\\%f\n' | sort | comm -23 - "$log" | head -n 1)
[ -n "$new" ] || exit 0
unzip -j -o -q "${new%\\*}/${new##*\\}" -d "$out"
"$@" "$out"
status=$?
printf '%s\n' "$new" >> "$log"
sort -o "$log" "$log"
[ "$status" -le 1 ]
EOF
# stamp_check.sh UP LOG STAMP OUT SCANNER...: only the folders changed
# since the stamp, only their files newer than it; each unpacked, scanned
# and merged into the sorted log; the stamp renewed.
cat > "$tmp/stamp_check.sh" << 'EOF'
up=$1 log=$2 stamp=$3 out=$4
shift 4
status=0
while IFS= read -r folder; do
  while IFS= read -r new; do
    unzip -j -o -q "$new" -d "$out" || status=2
    "$@" "$out"
    [ $? -le 1 ] || status=2
    printf '%s\\%s\n' "${new%/*}" "${new##*/}" | sort -m -o "$log" "$log" -
  done < <(find "$folder" -maxdepth 1 -type f -newer "$stamp")
done < <(find "$up" -mindepth 1 -maxdepth 1 -type d -newer "$stamp")
touch "$stamp"
exit $status
EOF
label="one new ZIP on that board, clamd"
reset_fn=arrive_for_krondell
measure one_check "$label: krondell" 1 -- env KRONDELL_CLAMD="$clamd_socket" "$krondell" "$tmp/work" "$tmp/bbs"
grep -q 'Scanned .*NEWUP.ZIP' "$tmp/gfiles/sysop.log" && grep -q 'No viruses found' "$tmp/gfiles/sysop.log" ||
  { echo "the new upload was not checked clean:" >&2; cat "$tmp/gfiles/sysop.log" >&2; exit 1; }
reset_fn=arrive_for_script
measure listing_script "$label: full listing, unzip + clamdscan + sort -o" 1 -- \
  bash "$tmp/full_listing_check.sh" "$tmp/up" "$tmp/log.host" "$tmp/unzip.out" "${clamdscan_cmd[@]}"
grep -q 'NEWUP.ZIP$' "$tmp/log.host" || { echo "the full-listing script did not log the upload" >&2; exit 1; }
measure stamp_script "$label: stamp, find -newer + unzip + clamdscan + sort -m" 1 -- \
  bash "$tmp/stamp_check.sh" "$tmp/up" "$tmp/log.host" "$tmp/LASTRUN" "$tmp/unzip.out" "${clamdscan_cmd[@]}"
grep -q 'NEWUP.ZIP$' "$tmp/log.host" && sort -c "$tmp/log.host" && [ -f "$tmp/unzip.out/HELLO.COM" ] ||
  { echo "the stamp script did not check and log the upload" >&2; exit 1; }
reset_fn=""

if [ -z "${ROWS_FILE:-}" ]; then
  printf 'median of %s runs; wall time less the measuring'"'"'s own %.1f ms\n\n' "$runs" "$(echo "$wrapper_cost * 1000" | bc -l)"
  print_rows
  echo
  echo "| ratio (wall) | krondell | other | krondell / other |"
  echo "|---|---:|---:|---:|"
  ratio_line "nothing new: krondell (quiet board) / find -newer" nothing_new_quiet find_newer
  ratio_line "nothing new: krondell / full listing" nothing_new_full find_comm
  ratio_line "one check: krondell / stamp script with sort -m" one_check stamp_script
  ratio_line "one check: krondell / full-listing script with sort -o" one_check listing_script
fi
exit
}
