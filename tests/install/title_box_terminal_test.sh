#!/usr/bin/env bash
# The title box on a real UTF-8 terminal (tmux): code page 437 box lines
# shown as double-line box characters, the right edge in column 56.
source "$(dirname "$0")/install_support.sh"
command -v tmux >/dev/null || skip "tmux is not installed"

install_into "$tmp/root"
make_board "$tmp/board"
board="$tmp/board"
socket="$tmp/tmux.sock"
session="krondell-title-$$"
tmux_() { tmux -S "$socket" "$@"; }
trap 'tmux_ kill-server 2>/dev/null || true; rm -rf "$tmp"' EXIT

printf -v run '%q ' "${clean_env[@]}" LANG=C.UTF-8 TERM=screen "$tmp/root/usr/bin/krondell" "$board/work" "$board/bbs"
tmux_ new-session -d -s "$session" -x 100 -y 40 -c "$board/home" \
  "$run; echo KRONDELL-RUN-ENDED; exec sleep 600"

screen=""
for _ in $(seq 1 300); do
  screen=$(tmux_ capture-pane -p -t "$session" -S - 2>/dev/null || true)
  case "$screen" in *KRONDELL-RUN-ENDED*) break ;; esac
  sleep 0.1
done
tmux_ kill-session -t "$session" 2>/dev/null || true
case "$screen" in *KRONDELL-RUN-ENDED*) ;; *) echo "$screen"; fail "the run did not end in the terminal" ;; esac

export LC_ALL=C.UTF-8
top=$(grep -m1 '╔' <<<"$screen") || { echo "$screen"; fail "no double-line box top"; }
bottom=$(grep -m1 '╚' <<<"$screen") || { echo "$screen"; fail "no double-line box bottom"; }
# Column of the first character $2 in line $1 (1-based, in characters).
column() {
  local before=${1%%"$2"*}
  echo $((${#before} + 1))
}
[ "$(column "$top" '╔')" -eq 26 ] || fail "box top starts in column $(column "$top" '╔'): $top"
[ "$(column "$top" '╗')" -eq 56 ] || fail "box top ends in column $(column "$top" '╗'): $top"
[ "$(column "$bottom" '╝')" -eq 56 ] || fail "box bottom ends in column $(column "$bottom" '╝'): $bottom"
grep -q '^ *║ *KRONDELLE *║$' <<<"$screen" || { echo "$screen"; fail "no boxed title line"; }
while IFS= read -r line; do
  [ "$(column "${line:26}" '║')" -eq 30 ] || fail "a side line's right edge is not in column 56: $line"
done < <(grep '║' <<<"$screen")
echo "title box: columns 26-56 on a UTF-8 terminal"
