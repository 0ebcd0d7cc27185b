# Sourced by the install tests: arguments, a private temporary folder, an
# install into it, a demo board and a clean environment to run in.
set -euo pipefail
build=$1
source_dir=$2
cmake=$3
# shellcheck disable=SC2034 # used by the package test
cpack=$4
tmp=$(mktemp -d "${TMPDIR:-/tmp}/krondell-install.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
[ -n "${KEEP:-}" ] && trap - EXIT

fail() {
  echo "FAIL: $*"
  exit 1
}

. "$source_dir/tests/support/needs.sh"
. "$source_dir/tests/support/board_forms.sh"

# Installs the build as `cmake --install --prefix /usr` into DESTDIR $1.
install_into() {
  DESTDIR=$1 "$cmake" --install "$build" --prefix /usr >"$tmp/install.log" 2>&1 ||
    { cat "$tmp/install.log"; fail "cmake --install failed"; }
}

# The demo board in $1, in WWIV 5's form unless $2 names another (see
# scripts/make-demo-board); sysop_log is then the log its runs write.
make_board() {
  need_demo_board_programs
  local form=${2:-wwiv5}
  bash "$source_dir/scripts/make-demo-board" "$1" "$form" >/dev/null
  sysop_log="$1/gfiles/$(sysop_log_name "$form")"
}

# A run's environment: nothing from the caller but the sanitizer settings
# of an ASan build; no build tree on PATH, KRONDELL_TOOLS unset.
clean_env=(env -i PATH=/usr/bin:/bin HOME="$tmp"
           KRONDELL_SIGNATURES="$source_dir/tests/fixtures/signatures/krondell-demo.ndb")
for name in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS; do
  if [ -n "${!name:-}" ]; then clean_env+=("$name=${!name}"); fi
done

# The framed block of the sysop's log for one upload holds $2.
expect_logged() {
  local log=$1 path=$2 result=$3
  [ -f "$log" ] || fail "no sysop's log at $log"
  tr -d '\r' <"$log" | grep -A1 -F -x "  Krondelle Scanned $path," | grep -qF "$result" ||
    { cat "$log"; fail "$path: expected a Scanned line followed by $result"; }
}

upper() { printf '%s' "$1" | tr '[:lower:]' '[:upper:]'; }
# A host folder as krondell names it in its records and the sysop's log:
# its DOS path on C:, the host's root without KRONDELL_DRIVES.
shown() { printf 'C:%s' "$1" | tr '/[:lower:]' '\\[:upper:]'; }

# Polls until a command succeeds, at most $1 seconds; fails the test with
# $2 when it never does.
poll_until() {
  local bound=$1 what=$2
  shift 2
  local deadline=$((SECONDS + bound))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || fail "$what (after ${bound} s)"
    sleep 0.05
  done
}

# Starts the installed watch as systemd starts krondell-watch.service: the
# unit's ExecStart ($$ a $, the shell's script between its quotes), in a
# session of its own, with the clean environment and the lines of the
# defaults file $1 (its EnvironmentFile); output to $2. Sets watch_pid: the
# unit's main process, krondell itself once the shell has exec'd it.
start_watch_service() {
  local defaults=$1 out=$2 line script vars=() entry
  line=$(sed -n 's/^ExecStart=//p' "$tmp/root/usr/lib/systemd/system/krondell-watch.service")
  line=${line//\$\$/\$}
  case $line in "/bin/sh -c '"*"'") ;; *) fail "the unit's ExecStart is no /bin/sh -c '...': $line" ;; esac
  script=${line#"/bin/sh -c '"}
  script=${script%"'"}
  script=${script//\/usr\/bin\/krondell/$tmp/root/usr/bin/krondell}
  while IFS= read -r entry; do
    case $entry in '' | '#'*) ;; *) vars+=("$entry") ;; esac
  done <"$defaults"
  setsid "${clean_env[@]}" "${vars[@]}" /bin/sh -c "$script" >"$out" 2>&1 &
  watch_pid=$!
}

# Stops it as systemd does with KillMode=mixed: SIGTERM to the main process
# alone (signal $1, TERM unless given), then waits for it within a bound;
# sets watch_status.
stop_watch_service() {
  kill -"${1:-TERM}" "$watch_pid"
  poll_until 60 "the watch did not stop" watch_gone
  watch_status=0
  wait "$watch_pid" || watch_status=$?
}
# Whether the watch has ended: no process, or one that is only waiting to
# be reaped.
watch_gone() {
  local stat
  read -r stat 2>/dev/null <"/proc/$watch_pid/stat" || return 0
  stat=${stat##*) }
  [ "${stat%% *}" = Z ]
}
