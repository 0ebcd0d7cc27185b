# Sourced by the end-to-end scripts that run krondell on the demo board:
# expects $krondell and $source_dir; makes the board in a temporary folder
# (kept when KEEP is set), points the run at the real tools and the demo
# signatures, and changes to the board's home folder.
. "$source_dir/tests/support/needs.sh"
need_demo_board_programs
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
[ -n "${KEEP:-}" ] && trap - EXIT
bash "$source_dir/scripts/make-demo-board" "$tmp/board" >/dev/null
board="$tmp/board"
export KRONDELL_SIGNATURES="$source_dir/tests/fixtures/signatures/krondell-demo.ndb"
export KRONDELL_TOOLS="$(dirname "$krondell")/dos"
unset KRONDELL_DRIVES COMSPEC || true
cd "$board/home"
fail() { echo "FAIL: $*"; exit 1; }
