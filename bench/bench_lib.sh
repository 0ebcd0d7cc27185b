# Helpers sourced by backlog_bench.sh and nothing_new_bench.sh: a clamd of
# their own, a measured run (wall, CPU of the whole tree and of the clamd it
# used, peak RSS, bytes written) and a markdown table of the rows.
# Expects $tmp (a scratch folder of the caller) and sets nothing global but
# the names below.

median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

# ---- a clamd on a private socket, pinned like the runs it serves
# start_clamd NAME DATABASE-FOLDER [TASKSET-PREFIX...]: sets clamd_pid,
# clamd_socket and clamd_conf; waits for the database to load.
clamd_program=$(command -v clamd || echo /usr/sbin/clamd)
clamd_pid=""
start_clamd() {
  local name=$1 db=$2 folder="$tmp/$1"
  shift 2
  rm -rf "$folder"
  mkdir -p "$folder/tmp"
  clamd_socket="$folder/clamd.sock"
  clamd_conf="$folder/clamd.conf"
  cat > "$clamd_conf" << EOF
LocalSocket $clamd_socket
DatabaseDirectory $db
TemporaryDirectory $folder/tmp
Foreground yes
AlertEncrypted yes
AlertExceedsMax yes
EOF
  "$@" "$clamd_program" -c "$clamd_conf" > "$folder/clamd.out" 2>&1 &
  clamd_pid=$!
  local _
  for _ in $(seq 1 6000); do
    kill -0 "$clamd_pid" 2> /dev/null || { cat "$folder/clamd.out" >&2; echo "clamd $name exited" >&2; exit 1; }
    [ -S "$clamd_socket" ] && clamdscan -c "$clamd_conf" --ping 1 > /dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "clamd $name did not answer" >&2
  exit 1
}
stop_clamd() {
  [ -n "$clamd_pid" ] || return 0
  kill "$clamd_pid" 2> /dev/null || true
  wait "$clamd_pid" 2> /dev/null || true
  clamd_pid=""
}

# ---- one measured run
# The CPU seconds (user + sys) and the bytes a process has written so far:
# "TICKS WCHAR WRITE_BYTES"; zeros with no process.
process_counters() {
  local pid=$1
  if [ -z "$pid" ] || [ ! -r "/proc/$pid/io" ]; then
    echo "0 0 0"
    return 0
  fi
  local ticks
  ticks=$(awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$pid/stat")
  echo "$ticks $(awk '$1 == "wchar:" { w = $2 } $1 == "write_bytes:" { b = $2 } END { print w, b }' "/proc/$pid/io")"
}
# A wrapper that runs a command and, once it and every child it started have
# been waited for, writes its own I/O counters, which then hold theirs too.
write_io_wrapper() {
  cat > "$tmp/iowrap.sh" << 'EOF'
io=$1
shift
"$@"
status=$?
while read -r name count; do
  case "$name" in
    wchar:) wchar=$count ;;
    write_bytes:) disk=$count ;;
  esac
done < /proc/$$/io
echo "$wchar $disk" > "$io"
exit $status
EOF
}
# A stamper for progress lines: each line prefixed with the seconds since
# the epoch at which it arrived.
stamp_lines() { python3 -u -c '
import sys, time
for line in sys.stdin:
    sys.stdout.write("%.6f %s" % (time.time(), line))
'; }

# run_once OUT CLAMD-PID PREFIX... -- COMMAND...: one run of COMMAND, its
# output in OUT (time-stamped when stamp=1); sets run_wall, run_cpu (the
# tree's and the clamd's), run_kib (the largest process of the tree),
# run_wchar and run_disk (bytes, tree and clamd) and run_rc.
run_once() {
  local out=$1 pid=$2 prefix=()
  shift 2
  while [ "$1" != -- ]; do prefix+=("$1"); shift; done
  shift
  [ -f "$tmp/iowrap.sh" ] || write_io_wrapper
  local before after start end
  before=$(process_counters "$pid")
  run_rc=0
  start=$EPOCHREALTIME
  if [ "${stamp:-0}" = 1 ]; then
    "${prefix[@]}" /usr/bin/time -f '%U %S %M' -o "$tmp/run.time" bash "$tmp/iowrap.sh" "$tmp/run.io" "$@" \
      2> "$out.err" | stamp_lines > "$out" || run_rc=$?
  else
    "${prefix[@]}" /usr/bin/time -f '%U %S %M' -o "$tmp/run.time" bash "$tmp/iowrap.sh" "$tmp/run.io" "$@" \
      > "$out" 2> "$out.err" || run_rc=$?
  fi
  end=$EPOCHREALTIME
  after=$(process_counters "$pid")
  local hz user sys kib wchar disk
  hz=$(getconf CLK_TCK)
  read -r user sys kib < <(tail -n 1 "$tmp/run.time")
  read -r wchar disk < "$tmp/run.io"
  read -r b_ticks b_wchar b_disk <<< "$before"
  read -r a_ticks a_wchar a_disk <<< "$after"
  run_wall=$(echo "w = $end - $start - ${wrapper_cost:-0}; if (w < 0) w = 0; w" | bc -l)
  run_cpu=$(echo "$user + $sys + ($a_ticks - $b_ticks) / $hz" | bc -l)
  run_kib=$kib
  run_wchar=$((wchar + a_wchar - b_wchar))
  run_disk=$((disk + a_disk - b_disk))
}

# The peak resident KiB of a clamd; "-" with none.
clamd_peak_kib() {
  if [ -n "$1" ] && [ -r "/proc/$1/status" ]; then
    awk '$1 == "VmHWM:" { print $2 }' "/proc/$1/status"
  else
    echo -
  fi
}

# The wall seconds the measuring itself adds to a run (time, the wrapper,
# taskset): the median of runs of `true`, taken off every run's wall time.
measure_wrapper_cost() {
  local _ costs=()
  wrapper_cost=0
  for _ in $(seq 1 11); do
    run_once "$tmp/true.out" "" "${pin[@]}" -- true
    costs+=("$run_wall")
  done
  wrapper_cost=$(printf '%s\n' "${costs[@]}" | median)
}

# ---- rows: one TSV line each in $rows_file
#   key, label, wall s, CPU s, peak KiB, written bytes/upload (write calls),
#   bytes/upload to the disk, infected found, runs, peak KiB of the clamd
rows_file=${ROWS_FILE:-}
# measure KEY LABEL UPLOADS -- COMMAND...: $runs runs (each after $reset_fn,
# with a fresh clamd when $clamd_db is set, started untimed; else the clamd
# $shared_clamd_pid, if any, counted in),
# pinned by the words in ${pin[@]}; the median of each figure; infected
# counted in the last run's output by $found_fn (given the output file).
measure() {
  local key=$1 label=$2 uploads=$3
  shift 4
  local walls=() cpus=() kibs=() clamd_kibs=() wchars=() disks=() run out="$tmp/$key.out"
  for run in $(seq 1 "$runs"); do
    ${reset_fn:-true}
    local pid=${shared_clamd_pid:-}
    if [ -n "${clamd_db:-}" ]; then
      start_clamd "clamd_$key" "$clamd_db" "${pin[@]}"
      pid=$clamd_pid
    fi
    run_once "$out" "$pid" "${pin[@]}" -- "$@"
    clamd_kibs+=("$(clamd_peak_kib "$pid")")
    [ -z "${clamd_db:-}" ] || stop_clamd
    walls+=("$run_wall") cpus+=("$run_cpu") kibs+=("$run_kib") wchars+=("$run_wchar") disks+=("$run_disk")
    if [ "$run_rc" -gt "${max_rc:-0}" ]; then
      echo "$label: exit $run_rc" >&2
      tail -n 5 "$out" "$out.err" >&2
      exit 1
    fi
  done
  local found="-"
  [ -z "${found_fn:-}" ] || found=$($found_fn "$out")
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$key" "$label" \
    "$(printf '%s\n' "${walls[@]}" | median)" "$(printf '%s\n' "${cpus[@]}" | median)" \
    "$(printf '%s\n' "${kibs[@]}" | median)" \
    "$(( $(printf '%s\n' "${wchars[@]}" | median) / uploads ))" \
    "$(( $(printf '%s\n' "${disks[@]}" | median) / uploads ))" "$found" "$runs" \
    "$(printf '%s\n' "${clamd_kibs[@]}" | median)" >> "$rows_file"
}

# value KEY COLUMN: a figure of a row (3 wall, 4 CPU, 5 KiB, ...)
value() { awk -F'\t' -v key="$1" -v col="$2" '$1 == key { print $col }' "$rows_file"; }
# ratio NAME KEY-A KEY-B: a line of the ratio table, wall A / wall B
ratio_line() {
  local a b
  a=$(value "$2" 3)
  b=$(value "$3" 3)
  [ -n "$a" ] && [ -n "$b" ] || return 0
  local ratio=-
  [ "$(echo "$b > 0" | bc -l)" = 0 ] || ratio=$(printf '%.2f' "$(echo "$a / $b" | bc -l)")
  printf '| %s | %.4f s | %.4f s | %s |\n' "$1" "$a" "$b" "$ratio"
}
human_bytes() {
  awk -v b="$1" 'BEGIN { if (b >= 1048576) printf "%.1f MiB", b / 1048576; else if (b >= 1024) printf "%.1f KiB", b / 1024; else printf "%d B", b }'
}
print_rows() {
  echo "| measure | wall s | CPU s (tree + clamd) | peak RSS MiB | clamd peak MiB | written / upload | to disk / upload | infected found | runs |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|"
  local key label wall cpu kib wchar disk found n clamd_kib clamd_mib
  while IFS=$'\t' read -r key label wall cpu kib wchar disk found n clamd_kib; do
    clamd_mib=-
    [ "$clamd_kib" = - ] || clamd_mib=$(printf '%.1f' "$(echo "$clamd_kib / 1024" | bc -l)")
    printf '| %s | %.4f | %.3f | %.1f | %s | %s | %s | %s | %s |\n' "${label//|/\\|}" "$wall" "$cpu" \
      "$(echo "$kib / 1024" | bc -l)" "$clamd_mib" "$(human_bytes "$wchar")" "$(human_bytes "$disk")" "$found" "$n"
  done < "$rows_file"
}
