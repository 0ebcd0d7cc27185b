#!/usr/bin/env bash
# krondell-upload.exe under Wine, started as WWIV starts UPLOAD_CMD (no
# shell, %1 %2 %3 pasted in as they are, the line handed whole to
# CreateProcessW by start_line.exe): it runs krondell.exe --upload beside it
# in HOME with absolute paths, the name as the line holds it (every run of
# spaces kept), the characters cmd.exe would act on (& % ( ) !) kept, and
# krondell's status returned; quoted ("%1" "%2" "%3"), the \" that ends
# "%2" is the folder's backslash and its quote. The krondell.exe here is
# the fake tool, printing what it was given and ending with status 7.
#   upload_hook_under_wine_test.sh BUILD_FOLDER SOURCE_FOLDER WINE WINEPREFIX RECORDER START_LINE
set -euo pipefail
build=$1
source_dir=$2
wine=$3
prefix=$4
recorder=$5
start_line=$6
. "$source_dir/tests/windows/wine_support.sh"

mkdir -p "$tmp"/{hook,home,work,bbs,files/uploads,elsewhere}
cp "$build/krondell-upload.exe" "$tmp/hook/"
cp "$recorder" "$tmp/hook/krondell.exe"
export FAKE_TOOL_PRINT=1 FAKE_TOOL_EXIT=7
touch "$tmp/bbs/chain.txt"
hook=$(windows "$tmp/hook/krondell-upload.exe")
lines() { tr -d '\r' | grep -E '^(folder|argument): ' || true; }

# An upload whose name holds spaces and & % ( ) !, relative SCRATCH and
# CHAINFILE taken from the folder the hook starts in.
cd "$tmp"
status=0
out=$(on_wine "$hook" "$(windows "$tmp/home")" work 'bbs\chain.txt' "$(windows "$tmp/files/uploads")\\" \
      'MY' 'GAME&(1)' '100%!.ZIP' | lines) || status=$?
[ "$status" -eq 7 ] || fail "the stand-in's status 7 did not come back: $status"
expected="folder: $(windows "$tmp/home")
argument: --upload
argument: $(windows "$tmp/work")
argument: $(windows "$tmp/bbs")
argument: $(windows "$tmp/files/uploads")\\MY GAME&(1) 100%!.ZIP"
[ "$out" = "$expected" ] || fail "krondell was started as
$out
expected
$expected"

# The line as WWIV makes it, quoted and unquoted: a name with a run of
# spaces is that name, never another upload's with single spaces.
uploads=$(windows "$tmp/files/uploads")
while IFS='|' read -r what line name; do
  printf '%s\n' "$line" > "$tmp/line.txt"
  status=0
  out=$(on_wine "$start_line" "$(windows "$tmp/line.txt")" | lines) || status=$?
  [ "$status" -eq 7 ] || fail "$what: the stand-in's status 7 did not come back: $status"
  [ "$(printf '%s\n' "$out" | tail -1)" = "argument: $uploads\\$name" ] || fail "$what: krondell was given
$out
for the name '$name'"
done <<CASES
quoted|$hook $(windows "$tmp/home") work "bbs\chain.txt" "$uploads\" "two  spaces & (1) 100%!.zip"|two  spaces & (1) 100%!.zip
unquoted|$hook $(windows "$tmp/home") work bbs\chain.txt $uploads\ MY  GAME&(1)   X.ZIP|MY  GAME&(1)   X.ZIP
CASES

# Three arguments: the next upload, no third argument for krondell.
out=$(on_wine "$hook" "$(windows "$tmp/home")" "$(windows "$tmp/work")" "$(windows "$tmp/bbs/chain.txt")" | lines) || true
[ "$(printf '%s\n' "$out" | grep -c '^argument: ')" -eq 2 ] || fail "three arguments gave krondell: $out"

# Wrong command lines: a message and status 2, krondell never started.
while IFS='|' read -r what home scratch chain; do
  status=0
  out=$(on_wine "$hook" "$home" "$scratch" "$chain" 2>&1) || status=$?
  [ "$status" -eq 2 ] || fail "$what: status $status, expected 2"
  case "$out" in *"krondell-upload: "*) ;; *) fail "$what: no message: $out" ;; esac
  case "$out" in *"argument: "*) fail "$what: krondell was started" ;; esac
done <<CASES
no such HOME|$(windows "$tmp/nohome")|$(windows "$tmp/work")|$(windows "$tmp/bbs/chain.txt")
no such SCRATCH|$(windows "$tmp/home")|$(windows "$tmp/nowork")|$(windows "$tmp/bbs/chain.txt")
CHAINFILE a folder|$(windows "$tmp/home")|$(windows "$tmp/work")|$(windows "$tmp/bbs")
CASES
status=0
on_wine "$hook" "$(windows "$tmp/home")" "$(windows "$tmp/work")" > /dev/null 2>&1 || status=$?
[ "$status" -eq 2 ] || fail "two arguments: status $status, expected 2"

# No krondell beside it and none on PATH.
cp "$build/krondell-upload.exe" "$tmp/elsewhere/"
status=0
out=$(on_wine "$(windows "$tmp/elsewhere/krondell-upload.exe")" "$(windows "$tmp/home")" "$(windows "$tmp/work")" \
      "$(windows "$tmp/bbs/chain.txt")" 2>&1) || status=$?
[ "$status" -eq 2 ] || fail "without krondell: status $status, expected 2"
case "$out" in *"not found beside krondell-upload or on PATH"*) ;; *) fail "without krondell: $out" ;; esac
echo "PASS"
