#!/usr/bin/env bash
# krondell --verdict run as Synchronet runs an upload tester of file.ini:
# the documented cmd with %f the upload's full path (quoted only when it
# holds a space); a line holding any of < > | ; " goes through sh -c, any
# other is split at each space and executed as it is; the status read is
# WEXITSTATUS, so a tester killed by a signal reads as 0, a pass; any other
# status fails the upload and Synchronet deletes the file itself.
source "$(dirname "$0")/install_support.sh"
need_programs zip

install_into "$tmp/root"
krondell="$tmp/root/usr/bin/krondell"
make_board "$tmp/bbs" wwiv5
chain="$tmp/bbs/bbs"
records="$tmp/bbs/gfiles/SCANNED/KRONDELL.JSONL"
uploads="$tmp/sbbs/data/dirs/uploads"
node="$tmp/sbbs/node1"
quarantine="$tmp/quarantine"
mkdir -p "$uploads" "$node" "$quarantine"

# The documented tester, with this install's program and the test's folders.
example="$source_dir/docs/synchronet-file.ini.example"
cmd=$(sed -n 's/^[[:space:]]*cmd=//p' "$example")
grep -qF "cmd=$cmd" <<<"$(sed 's/\\-/-/g' "$source_dir/docs/krondell.1")" || fail "the manual's tester is not the example's: $cmd"
grep -qF "cmd=$cmd" "$source_dir/README.md" || fail "README's tester is not the example's: $cmd"
cmd=${cmd//\/usr\/bin\/krondell/"$krondell"}
cmd=${cmd//\/sbbs\/krondell\/quarantine/"$quarantine"}
cmd=${cmd//\/sbbs\/krondell\/chain/"$chain"}
case $cmd in *"--verdict"*"%f"*) ;; *) fail "the tester runs no verdict on %f: $cmd" ;; esac

# Runs the tester for one upload as Synchronet does and deletes a failed
# one; sets status (as Synchronet reads it) and leaves standard error,
# which Synchronet logs, in $tmp/stderr.
synchronet_test() {
  local path=$1 line words=() rest raw=0 shown=$1
  [[ $path == *' '* ]] && shown="\"$path\""
  line=${cmd//%f/$shown}
  if [[ $line == *[\<\>\|\;\"]* ]]; then
    (cd "$node" && exec "${clean_env[@]}" "${extra_env[@]}" /bin/sh -c "$line") >/dev/null 2>"$tmp/stderr" || raw=$?
  else
    rest=$line
    while [[ $rest == *' '* ]]; do
      words+=("${rest%% *}")
      rest=${rest#* }
    done
    words+=("$rest")
    (cd "$node" && exec "${clean_env[@]}" "${extra_env[@]}" "${words[@]}") >/dev/null 2>"$tmp/stderr" || raw=$?
  fi
  # WEXITSTATUS of a death by a signal (the shell's 128 + N) is 0.
  status=$raw
  [ "$raw" -gt 128 ] && status=0
  if [ "$status" -ne 0 ]; then rm -f "$path"; fi
  return 0
}
extra_env=()

# What the cases are made of: a clean file, the EICAR test file, a ZIP of
# each, one locked with a password, one with a damaged member, one cut short.
src="$tmp/src"
mkdir -p "$src"
printf 'A clean text file, long enough for deflate to deflate it, deflate, deflate.\n' >"$src/README.TXT"
printf 'X5O!P%%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*' >"$src/EICAR.COM"
(cd "$src" && zip -q clean.zip README.TXT && zip -q eicar.zip EICAR.COM && zip -q -P secret locked.zip README.TXT)
cp "$src/clean.zip" "$src/damaged.zip"
printf 'Z' | dd of="$src/damaged.zip" bs=1 seek=70 conv=notrunc 2>/dev/null
head -c 100 "$src/eicar.zip" >"$src/cut.zip"
signature=Krondell.Test.EICAR.UNOFFICIAL

# name  source  status  on the board afterwards  copy kept  standard error holds
cases=(
  "clean.zip|clean.zip|0|kept|none|"
  "eicar.zip|eicar.zip|1|deleted|copy|"
  "my game.zip|eicar.zip|1|deleted|copy|"
  "locked.zip|locked.zip|2|deleted|none|not checked: Heuristics.Encrypted.Zip"
  "damaged.zip|damaged.zip|2|deleted|none|it could not be unpacked"
  "cut.zip|cut.zip|2|deleted|none|it could not be unpacked"
  "readme.txt|README.TXT|0|kept|none|"
  "virus.com|EICAR.COM|1|deleted|copy|"
)
for item in "${cases[@]}"; do
  IFS='|' read -r name source want board copy said <<<"$item"
  cp "$src/$source" "$uploads/$name"
  before=0
  [ -f "$records" ] && before=$(wc -l <"$records")
  synchronet_test "$uploads/$name"
  [ "$status" -eq "$want" ] || { cat "$tmp/stderr"; fail "$name: status $status, expected $want"; }
  case $board in
    kept) [ -f "$uploads/$name" ] || fail "$name: a passed upload is gone" ;;
    deleted) [ ! -e "$uploads/$name" ] || fail "$name: a failed upload is still there" ;;
  esac
  if [ "$copy" = copy ]; then
    [ -f "$quarantine/$name" ] || fail "$name: no copy in $quarantine"
    cmp -s "$quarantine/$name" "$src/$source" || fail "$name: the copy is not the upload"
    grep -qF "$signature" "$quarantine/$name.txt" || fail "$name: the note beside the copy names no finding"
  else
    [ ! -e "$quarantine/$name" ] || fail "$name: a copy was kept of an upload not found infected"
  fi
  [ -z "$said" ] || grep -qF "$uploads/$name: $said" "$tmp/stderr" || { cat "$tmp/stderr"; fail "$name: expected '$said'"; }
  [ "$(wc -l <"$records")" -eq $((before + 1)) ] || fail "$name: its check is not on the board's record"
done
expect_logged "$sysop_log" "$uploads/eicar.zip" "POSSIBLE VIRUS !!"
tr -d '\r' <"$sysop_log" | grep -qxF "  Copied to $quarantine/my game.zip" || fail "the block does not say where the copy is"
expect_logged "$sysop_log" "$uploads/clean.zip" "No viruses found"

# A check leaves no private folder behind, and takes away those left by
# checks killed with their guard (a board's timeout kills the whole
# group): the owner named in it is gone. One whose owner runs stays.
private_tmp="$tmp/private"
mkdir -p "$private_tmp/krondell-verdict-gone" "$private_tmp/krondell-verdict-alive"
sleep 0 &
gone=$!
wait "$gone"
printf '%s\n%s\n\n' "$(uname -n)" "$gone" >"$private_tmp/krondell-verdict-gone/OWNER.TXT"
cp "$src/eicar.zip" "$private_tmp/krondell-verdict-gone/_UPL000.ZIP"
printf '%s\n%s\n\n' "$(uname -n)" "$$" >"$private_tmp/krondell-verdict-alive/OWNER.TXT"
cp "$src/eicar.zip" "$uploads/again.zip"
clean_env+=(TMPDIR="$private_tmp")
synchronet_test "$uploads/again.zip"
[ "$status" -eq 1 ] || fail "again.zip: status $status"
[ "$(ls -A "$private_tmp")" = krondell-verdict-alive ] || fail "private folders left: $(ls -A "$private_tmp")"
rm -rf "$private_tmp/krondell-verdict-alive"

# A check killed by a signal. The check's own process, run as a tester,
# would read as a pass: its death is WEXITSTATUS 0. Under the guard the
# tester fails and the upload is deleted.
fakes="$tmp/fakes"
mkdir -p "$fakes"
cat >"$fakes/SCAN.EXE" <<'EOF'
#!/bin/sh
kill -KILL "$PPID"
EOF
chmod +x "$fakes/SCAN.EXE"
extra_env=(PATH="$fakes:/usr/bin:/bin")
cp "$src/eicar.zip" "$uploads/killed.zip"
mkdir -p "$private_tmp/unguarded/WORK"
saved=$cmd
cmd="$krondell --verdict-check $private_tmp/unguarded %f"
{ synchronet_test "$uploads/killed.zip"; } 2>/dev/null
[ "$status" -eq 0 ] && [ -f "$uploads/killed.zip" ] ||
  fail "the emulation does not read a tester killed by a signal as a pass (status $status)"
rm -rf "$private_tmp/unguarded"
cmd=$saved
synchronet_test "$uploads/killed.zip"
[ "$status" -eq 2 ] || { cat "$tmp/stderr"; fail "a killed check: status $status, expected 2"; }
[ ! -e "$uploads/killed.zip" ] || fail "a killed check's upload was passed"
grep -qF "$uploads/killed.zip: its check was ended by a signal or a crash: not passed" "$tmp/stderr" ||
  { cat "$tmp/stderr"; fail "a killed check is not said so"; }
[ -z "$(ls -A "$private_tmp")" ] || fail "a killed check left its private folder: $(ls -A "$private_tmp")"

# Synchronet stopped while the check runs (a hang-up, then SIGTERM): the
# guard passes it on and fails the upload at once, never by the signal.
cat >"$fakes/SCAN.EXE" <<EOF
#!/bin/sh
: >"$tmp/scanning"
exec sleep 60
EOF
for signal in HUP TERM INT; do
  cp "$src/clean.zip" "$uploads/stopped.zip"
  rm -f "$tmp/scanning"
  words=()
  rest=${cmd//%f/$uploads/stopped.zip}
  read -ra words <<<"$rest"
  ( cd "$node" && exec "${clean_env[@]}" "${extra_env[@]}" "${words[@]}" ) >/dev/null 2>"$tmp/stderr" &
  guard=$!
  for ((i = 0; i < 500; ++i)); do [ -e "$tmp/scanning" ] && break; sleep 0.02; done
  [ -e "$tmp/scanning" ] || fail "SIG$signal: the scan never started"
  kill -"$signal" "$guard"
  raw=0
  wait "$guard" || raw=$?
  [ "$raw" -eq 2 ] || { cat "$tmp/stderr"; fail "SIG$signal to the guard: status $raw, expected 2"; }
  grep -qF "after krondell was asked to stop: not passed" "$tmp/stderr" || { cat "$tmp/stderr"; fail "SIG$signal: not said"; }
done
[ -z "$(ls -A "$private_tmp")" ] || fail "a stopped check left its private folder: $(ls -A "$private_tmp")"
echo "Synchronet tester: clean passed, infected and unchecked uploads failed and deleted, copies kept"
