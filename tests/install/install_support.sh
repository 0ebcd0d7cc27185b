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
