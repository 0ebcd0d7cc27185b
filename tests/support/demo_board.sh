# Sourced by the end-to-end scripts that run krondell on the demo board:
# expects $krondell and $source_dir; points the runs at the real tools and
# the demo signatures. `use_demo_board FORM` makes the board in that form
# (wwiv5 or dos, see scripts/make-demo-board) in a temporary folder (kept
# when KEEP is set), changes to its home folder and sets
#   board            the board's folder
#   sysop_log        the sysop's log (gfiles and line 19 of the chain file)
#   uploads_shown    files/uploads as krondell names it in its records
#   shareware_shown  files/shareware likewise
. "$source_dir/tests/support/needs.sh"
. "$source_dir/tests/support/board_forms.sh"
need_demo_board_programs
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
[ -n "${KEEP:-}" ] && trap - EXIT
export KRONDELL_SIGNATURES="$source_dir/tests/fixtures/signatures/krondell-demo.ndb"
export KRONDELL_TOOLS="$(dirname "$krondell")/dos"
unset KRONDELL_DRIVES COMSPEC || true
fail() { echo "FAIL: $*"; exit 1; }

use_demo_board() {
  local form=$1
  board="$tmp/$form"
  bash "$source_dir/scripts/make-demo-board" "$board" "$form" >/dev/null
  sysop_log="$board/gfiles/$(sysop_log_name "$form")"
  uploads_shown=$(shown_folder "$form" "$board/files/uploads")
  shareware_shown=$(shown_folder "$form" "$board/files/shareware")
  cd "$board/home"
}
