#!/usr/bin/env bash
# Whole runs under a file-size limit (RLIMIT_FSIZE through fsize_run, SIGXFSZ
# ignored: a write past the limit fails as on a full disk), the limit set at
# many points across what a run writes, from several starting states. After
# each run:
#  - DIRS.TXT is the old file or the new one, byte for byte;
#  - KRONDELL.001 and KRONDELL.ERR are the old file, the new one (as an
#    unlimited run from the same state leaves it) or a complete version in
#    between: whole CR LF lines, none twice, every line the old and new
#    files share, none that neither holds but the upload being checked;
#  - the sysop's log is its old bytes, or those and one complete block;
#  - an upload that holds a virus never reads as clean;
#  - a run that lost a write says "Error writing <path>"; one that says
#    nothing of the kind did all an unlimited run does.
#
# The quick sweep tries every 64th byte up to the largest file the run
# writes other than the listing cache, the bytes around each record file's
# old and new size, and a few points inside the cache (written in one
# piece, so every limit within it cuts the same write); the full sweep
# tries every 64th byte of everything. STATES picks starting states (0-5,
# retry; all by default), so CTest can run them side by side;
# FULLDISK_JOBS runs that many points at once (default 1).
#
#   fulldisk_sweep.sh KRONDELL FSIZE_RUN SOURCE_DIR [quick|full] [STATES...]
set -euo pipefail

# The lines of a record file, sorted, blank lines left out; none if it is not there.
lines_of() {
  [ -e "$1" ] || return 0
  tr -d '\r' < "$1" | grep -v '^$' | sort -u || true
}

check_point() {  # STATE_DIR LIMIT RESULT_FILE
  local state=$1 limit=$2 result=$3
  local work
  work=$(mktemp -d "$state/point.XXXXXX")
  cp -a "$state/before" "$work/board"
  local board="$work/board" status=0
  (cd "$board/home" && "$FULLDISK_FSIZE_RUN" "$limit" "$FULLDISK_KRONDELL" ../work ../bbs) 2>&1 | cat > "$work/out" ||
    true
  status=${PIPESTATUS[0]}
  local problems=() notes=()
  local out="$work/out"
  local said_error=0
  grep -q "Error writing [^ ]" "$out" && said_error=1
  grep -q "Error writing *$" "$out" && problems+=("an \"Error writing\" message names no file")
  # DIRS.TXT: old or new, nothing else.
  if ! cmp -s "$board/home/DIRS.TXT" "$state/before/home/DIRS.TXT" && ! cmp -s "$board/home/DIRS.TXT" "$state/after/home/DIRS.TXT"; then
    problems+=("DIRS.TXT is neither the old nor the new file")
  fi
  local checked
  checked=$(cat "$state/checked")
  local name
  for name in KRONDELL.001 KRONDELL.ERR; do
    local got="$board/gfiles/SCANNED/$name" old="$state/before/gfiles/SCANNED/$name" new="$state/after/gfiles/SCANNED/$name"
    if [ ! -e "$got" ]; then
      [ -e "$old" ] && [ -e "$new" ] && problems+=("$name is gone")
      continue
    fi
    { [ -e "$old" ] && cmp -s "$got" "$old"; } && continue
    { [ -e "$new" ] && cmp -s "$got" "$new"; } && continue
    # A version in between: whole CR LF lines only.
    if [ -s "$got" ] && { [ "$(tail -c 2 "$got" | od -An -c | tr -d ' ')" != '\r\n' ] ||
                          [ "$(tr -cd '\r' < "$got" | wc -c)" -ne "$(tr -cd '\n' < "$got" | wc -c)" ]; }; then
      problems+=("$name ends in a partial line")
      continue
    fi
    local lines="$work/lines" shared="$work/shared" known="$work/known"
    tr -d '\r' < "$got" | grep -v '^$' | sort > "$lines" || true
    [ -z "$(uniq -d "$lines")" ] || problems+=("$name lists a line twice")
    comm -12 <(lines_of "$old") <(lines_of "$new") > "$shared"
    { lines_of "$old"; lines_of "$new"; echo "$checked"; } | sort -u > "$known"
    [ -z "$(comm -23 "$shared" <(sort -u "$lines"))" ] || problems+=("$name lost a line: $(comm -23 "$shared" <(sort -u "$lines") | head -1)")
    [ -z "$(comm -23 <(sort -u "$lines") "$known")" ] || problems+=("$name holds a line from nowhere")
    notes+=("$name-between")
  done
  # The record of checks: its old lines, then nothing or one whole line.
  local jsonl="$board/gfiles/SCANNED/KRONDELL.JSONL" old_jsonl="$state/before/gfiles/SCANNED/KRONDELL.JSONL"
  if [ -s "$jsonl" ]; then
    local old_jsonl_size=0
    [ -e "$old_jsonl" ] && old_jsonl_size=$(stat -c %s "$old_jsonl")
    { [ "$old_jsonl_size" -eq 0 ] || cmp -s -n "$old_jsonl_size" "$jsonl" "$old_jsonl"; } ||
      problems+=("KRONDELL.JSONL lost old lines")
    [ "$(tail -c 1 "$jsonl" | od -An -c | tr -d ' ')" = '\n' ] || problems+=("KRONDELL.JSONL ends in a partial line")
    [ "$(tail -c +$((old_jsonl_size + 1)) "$jsonl" | wc -l)" -le 1 ] || problems+=("KRONDELL.JSONL gained more than one line")
  fi
  # The sysop's log: old bytes, then nothing or one whole block.
  local log="$board/gfiles/inst-001.log" old_log="$state/before/gfiles/inst-001.log"
  local old_size=0 block="$work/block"
  [ -e "$old_log" ] && old_size=$(stat -c %s "$old_log")
  : > "$block"
  if [ -e "$log" ]; then
    [ "$(stat -c %s "$log")" -ge "$old_size" ] || problems+=("the sysop's log is shorter than before")
    { [ "$old_size" -eq 0 ] || cmp -s -n "$old_size" "$log" "$old_log"; } || problems+=("the sysop's log lost old text")
    tail -c +$((old_size + 1)) "$log" > "$block"
  fi
  local kind=none
  if [ -s "$block" ]; then
    kind=$(block_kind "$block" "$checked")
    [ "$kind" != bad ] || problems+=("the sysop's log gained a partial or extra block")
  fi
  local reference
  reference=$(cat "$state/verdict")
  [ "$reference" = virus ] && [ "$kind" = clean ] && problems+=("an infected upload reads as clean")
  if [ "$kind" = none ] && [ "$said_error" -eq 0 ]; then problems+=("no block reached the sysop's log and no error was shown"); fi
  if [ "$said_error" -eq 0 ]; then
    for name in home/DIRS.TXT gfiles/SCANNED/KRONDELL.001 gfiles/SCANNED/KRONDELL.ERR; do
      [ "$kind" = "$reference" ] || break
      if ! cmp -s "$board/$name" "$state/after/$name" 2>/dev/null && [ -e "$state/after/$name" ]; then
        problems+=("$name differs from an unlimited run and no error was shown")
      fi
    done
    case $kind in
      clean|virus) tr -d '\r' < "$board/gfiles/SCANNED/KRONDELL.001" | grep -qxF "$checked" ||
                     problems+=("a scanned upload is not recorded and no error was shown") ;;
      unpack|noscan) tr -d '\r' < "$board/gfiles/SCANNED/KRONDELL.ERR" 2>/dev/null | grep -qxF "$checked" ||
                     problems+=("an incomplete check is not listed for retry and no error was shown") ;;
    esac
  fi
  [ "$status" -eq 0 ] || problems+=("the run ended with status $status")
  [ -z "$(ls -A "$board/work")" ] || problems+=("the scratch folder was left with files")
  [ -z "$(find "$board" -name '*.krondell-new')" ] || problems+=("a temporary file was left")
  local leftovers
  leftovers=$(find "$board/home" -name '*.TMP' | wc -l)
  {
    if [ "${#problems[@]}" -gt 0 ]; then
      printf 'FAIL %s limit %s: %s\n' "$(basename "$state")" "$limit" "$(IFS=';'; echo "${problems[*]}")"
      sed 's/^/    | /' "$out" | grep -v '^    | *$' | tail -8
    else
      printf 'ok %s %s %s error=%s tmp=%s %s\n' "$(basename "$state")" "$limit" "$kind" "$said_error" "$leftovers" "${notes[*]:-}"
    fi
  } > "$result"
  rm -rf "$work"
}

# Names the block appended to the sysop's log: clean, virus, unpack, noscan,
# or bad when it is not exactly one whole block about the upload.
block_kind() {
  local block=$1 path=$2
  local rule='[-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=]'
  local text
  text=$(tr -d '\r' < "$block"; echo x)
  text=${text%x}
  [ "$(tr -cd '\r' < "$block" | wc -c)" -eq "$(tr -cd '\n' < "$block" | wc -c)" ] || { echo bad; return; }
  local report
  report=$(sed -n 's/^  Check \(.*\)$/\1/p' <<< "$text" | head -1)
  # Between the verdict and the Check line: the findings, one a line.
  local head=$'\n\n'"$rule"$'\n' tail="$rule"$'\n'
  case $text in
    "$head  Krondelle Scanned $path,"$'\n\tNo viruses found\n'"$tail") echo clean ;;
    "$head  Krondelle Scanned $path,"$'\n  POSSIBLE VIRUS !!\n'*"  Check $report"$'\n'"$tail")
      [ -n "$report" ] && echo virus || echo bad ;;
    "$head Krondelle was unable to decompress $path"$'\n'"$tail") echo unpack ;;
    "$head  Krondelle could not scan $path (scanner status "*$')\n'"$tail") echo noscan ;;
    *) echo bad ;;
  esac
}

if [ "${1:-}" = point ]; then
  shift
  check_point "$@"
  exit 0
fi

krondell=$(realpath "$1")
fsize_run=$(realpath "$2")
source_dir=$(realpath "$3")
sweep=${4:-full}
shift $(($# < 4 ? $# : 4))
wanted_states=("$@")
[ ${#wanted_states[@]} -gt 0 ] || wanted_states=(0 1 2 3 4 5 retry)
. "$source_dir/tests/support/needs.sh"
need_demo_board_programs
export KRONDELL_SIGNATURES="$source_dir/tests/fixtures/signatures/krondell-demo.ndb"
export KRONDELL_TOOLS="$(dirname "$krondell")/dos"
export FULLDISK_KRONDELL=$krondell FULLDISK_FSIZE_RUN=$fsize_run
unset KRONDELL_DRIVES COMSPEC || true
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The demo board (WWIV 5's form: the sysop's log is gfiles/inst-001.log)
# with relative paths (chain.txt's gfiles line, DIRS.TXT), so a copy of it
# runs anywhere.
seed="$tmp/seed"
bash "$source_dir/scripts/make-demo-board" "$seed" >/dev/null
sed -i '17s|.*|../gfiles|' "$seed/bbs/chain.txt"
printf '../files/uploads\n../files/shareware\n' > "$seed/home/DIRS.TXT"
cp "$seed/home/DIRS.TXT" "$tmp/dirs.original"

run_unlimited() { (cd "$1/home" && "$krondell" ../work ../bbs) > "$2" 2>&1; }

# State k: the board after k runs, DIRS.TXT as first written so that every
# run rewrites it. State retry: the last upload listed for retry, with a
# line for a file that is gone in both lists, so each is rewritten.
states=()
make_state() {  # NAME SOURCE_BOARD
  local state="$tmp/states/$1"
  mkdir -p "$state"
  cp -a "$2" "$state/before"
  cp "$tmp/dirs.original" "$state/before/home/DIRS.TXT"
  cp -a "$state/before" "$state/after"
  run_unlimited "$state/after" "$state/out"
  local block
  # The last block: its first line names the upload (findings may follow).
  block=$(tr -d '\r' < "$state/after/gfiles/inst-001.log" | awk -v RS= 'END { print }')
  sed -n 's/^ *Krondelle \(Scanned\|was unable to decompress\|could not scan\) \(.*[^,]\),\{0,1\}$/\2/p' <<< "$block" |
    sed 's/ (scanner status .*)$//' | tail -1 > "$state/checked"
  if grep -q "POSSIBLE VIRUS" <<< "$block"; then echo virus; elif grep -q "No viruses" <<< "$block"; then echo clean;
  elif grep -q "unable to decompress" <<< "$block"; then echo unpack; else echo noscan; fi > "$state/verdict"
  local wanted
  for wanted in "${wanted_states[@]}"; do
    [ "$wanted" != "$1" ] || states+=("$state")
  done
}
progress="$tmp/progress"
cp -a "$seed" "$progress"
for k in 0 1 2 3 4 5; do
  make_state "$k" "$progress"
  run_unlimited "$progress" /dev/null
done
retry="$tmp/retry-board"
cp -a "$tmp/states/5/before" "$retry"
last=$(cat "$tmp/states/5/checked")
printf '../FILES/UPLOADS\\GONE.ZIP\r\n' >> "$retry/gfiles/SCANNED/KRONDELL.001"
printf '../FILES/SHAREWARE\\GONE.ARC\r\n%s\r\n' "$last" > "$retry/gfiles/SCANNED/KRONDELL.ERR"
make_state retry "$retry"

# The limit points of a state (see the top).
listing_cache=gfiles/SCANNED/KRONDELL.LST
points_of() {
  local state=$1 step=64 near=(-1 0 1)
  local dense
  if [ "$sweep" = quick ]; then
    dense=$(cd "$state" && find after before -type f ! -path "*/$listing_cache" -printf '%s\n' | sort -n | tail -1)
  else
    dense=$(find "$state/after" "$state/before" -type f -printf '%s\n' | sort -n | tail -1)
  fi
  seq 0 "$step" $((dense + step))
  local file size offset
  for size in $(stat -c %s "$state/before/$listing_cache" "$state/after/$listing_cache" 2>/dev/null); do
    seq 0 $((size / 8 + 1)) "$size"
  done
  for file in home/DIRS.TXT gfiles/SCANNED/KRONDELL.001 gfiles/SCANNED/KRONDELL.ERR gfiles/inst-001.log \
              gfiles/SCANNED/SCANNED.TXT gfiles/SCANNED/KRONDELL.JSONL "$listing_cache"; do
    for size in $(stat -c %s "$state/before/$file" "$state/after/$file" 2>/dev/null); do
      for offset in "${near[@]}"; do [ $((size + offset)) -ge 0 ] && echo $((size + offset)); done
    done
  done
  echo 1
}

jobs_file="$tmp/jobs"
: > "$jobs_file"
for state in "${states[@]}"; do
  mkdir -p "$state/results"
  for limit in $(points_of "$state" | sort -nu); do
    echo "$state $limit $state/results/$limit" >> "$jobs_file"
  done
done
xargs -P "${FULLDISK_JOBS:-1}" -L 1 bash "$0" point < "$jobs_file"

cat "$tmp"/states/*/results/* > "$tmp/all"
points=$(wc -l < "$jobs_file")
failures=$(grep -c '^FAIL' "$tmp/all" || true)
grep -A8 '^FAIL' "$tmp/all" | head -60 || true
echo "limit points tried: $points over ${#states[@]} starting states (${wanted_states[*]}; $sweep sweep)"
echo "runs that reported a write error: $(grep -c '^ok .* error=1' "$tmp/all" || true)"
echo "record files left as a complete version in between: $(grep -c 'between' "$tmp/all" || true)"
echo "runs that left a *.TMP file in the current folder: $(grep -c 'tmp=[1-9]' "$tmp/all" || true)"
for kind in clean virus unpack noscan none; do
  printf '  sysop block %-6s %s\n' "$kind" "$(grep -c "^ok [^ ]* [0-9]* $kind " "$tmp/all" || true)"
done
[ "$failures" -eq 0 ] || { echo "FAIL: $failures limit points"; exit 1; }
echo "all limit points kept the files whole"
