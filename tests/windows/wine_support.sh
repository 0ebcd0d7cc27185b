# Sourced by the shell tests that run the Windows build under Wine: expects
# $source_dir, $wine and $prefix. Gives `windows PATH` (a Linux path as
# Wine's Z: drive sees it), `on_wine PROGRAM ARGS...` (a Windows program run
# without a display or debug chatter, drive Z mapped to itself, CR LF
# turned to LF) and a temporary folder $tmp removed at the end.
. "$source_dir/tests/support/needs.sh"
[ -x "$wine" ] || skip "Wine is not installed"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
tmp=$(mktemp -d "${TMPDIR:-/tmp}/krondell-wine-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
windows() { printf 'Z:%s' "$1" | tr / '\\'; }
on_wine() {
  env WINEDEBUG=-all WINEPREFIX="$prefix" WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY= KRONDELL_DRIVES='Z=Z:\' \
      "$wine" "$@" | tr -d '\r'
}
