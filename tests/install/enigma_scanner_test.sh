#!/usr/bin/env bash
# krondell --verdict run as ENiGMA's command scanner runs the documented
# entry: cmd spawned with args and no shell, {filePath} the upload's full
# path; exitCodes map 0 to clean and 1 to infected, with the signature the
# first match of signatureRegex (per line) in standard output and error;
# any other status, a signal or the timeout holds the file. The scanner
# must leave the file as it is: ENiGMA moves a rejected one itself.
source "$(dirname "$0")/install_support.sh"
need_programs zip sha256sum timeout

install_into "$tmp/root"
krondell="$tmp/root/usr/bin/krondell"
make_board "$tmp/bbs" wwiv5
chain="$tmp/bbs/bbs"
records="$tmp/bbs/gfiles/SCANNED/KRONDELL.JSONL"
incoming="$tmp/enigma/file_base/uploads/.incoming"
mkdir -p "$incoming"

# The documented entry, with this install's program and the board's chain.
example="$source_dir/docs/enigma-config.hjson.example"
field() { sed -n "s/^[[:space:]]*$1:[[:space:]]*//p" "$example"; }
cmd=$(field cmd)
args_text=$(field args)
regex=$(field signatureRegex)
regex=${regex#\"}
regex=${regex%\"}
timeout_ms=$(field timeout)
clean_codes=$(field exitCodes | sed -n 's/.*clean: \[ *\([0-9, ]*\) *\].*/\1/p' | tr -d ' ')
infected_codes=$(field exitCodes | sed -n 's/.*infected: \[ *\([0-9, ]*\) *\].*/\1/p' | tr -d ' ')
manual=$(sed 's/\\-/-/g' "$source_dir/docs/krondell.1")
for line in "cmd: $cmd" "args: $args_text" "exitCodes: $(field exitCodes)" "signatureRegex: \"$regex\""; do
  grep -qF "$line" <<<"$manual" || fail "the manual's entry lacks: $line"
  grep -qF "$line" "$source_dir/README.md" || fail "README's entry lacks: $line"
done
[ "$clean_codes" = 0 ] && [ "$infected_codes" = 1 ] || fail "exitCodes: clean $clean_codes, infected $infected_codes"
cmd=${cmd//\/usr\/bin\/krondell/"$krondell"}
args=()
rest=${args_text#[}
rest=${rest%]}
while [[ $rest == *'"'*'"'* ]]; do
  rest=${rest#*\"}
  args+=("${rest%%\"*}")
  rest=${rest#*\"}
done
[ "${#args[@]}" -ge 2 ] || fail "no arguments in: $args_text"

# Runs the entry for one upload; sets result (clean, infected or held) and
# signature, and output (standard output, a newline, standard error).
enigma_scan() {
  local path=$1 word argv=() status=0
  for word in "${args[@]}"; do
    word=${word//\{filePath\}/$path}
    word=${word//\{fileName\}/${path##*/}}
    word=${word//\/srv\/enigma\/krondell\/chain/$chain}
    argv+=("$word")
  done
  (cd "$tmp/enigma" && exec timeout -s KILL $((timeout_ms / 1000)) "${clean_env[@]}" "${extra_env[@]}" "$cmd" "${argv[@]}") \
    >"$tmp/stdout" 2>"$tmp/stderr" || status=$?
  output="$(cat "$tmp/stdout")"$'\n'"$(cat "$tmp/stderr")"
  signature=
  if [ "$status" -gt 128 ]; then
    result=held  # a signal, or the timeout
  elif [[ ,$infected_codes, == *,$status,* ]]; then
    result=infected
    signature=$(printf '%s\n' "$output" | sed -nE "s/$regex/\\1/p" | head -1)
  elif [[ ,$clean_codes, == *,$status,* ]]; then
    result=clean
  else
    result=held
  fi
}
extra_env=()

src="$tmp/src"
mkdir -p "$src"
printf 'A clean text file, long enough for deflate to deflate it, deflate, deflate.\n' >"$src/README.TXT"
printf 'X5O!P%%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*' >"$src/EICAR.COM"
(cd "$src" && zip -q clean.zip README.TXT && zip -q eicar.zip EICAR.COM && zip -q -P secret locked.zip README.TXT)
(cd "$src" && zip -q inner.zip EICAR.COM && zip -q outer.zip inner.zip && rm inner.zip)
cp "$src/clean.zip" "$src/damaged.zip"
printf 'Z' | dd of="$src/damaged.zip" bs=1 seek=70 conv=notrunc 2>/dev/null
eicar=Krondell.Test.EICAR.UNOFFICIAL

# upload  source  result  signature  output holds
cases=(
  "clean.zip|clean.zip|clean||$incoming/clean.zip: OK"
  "eicar.zip|eicar.zip|infected|$eicar|$incoming/eicar.zip > EICAR.COM: $eicar FOUND"
  "outer.zip|outer.zip|infected|$eicar|$incoming/outer.zip > inner.zip > EICAR.COM: $eicar FOUND"
  "a file.zip|eicar.zip|infected|$eicar|$incoming/a file.zip > EICAR.COM: $eicar FOUND"
  "locked.zip|locked.zip|held||$incoming/locked.zip: not checked"
  "damaged.zip|damaged.zip|held||$incoming/damaged.zip: it could not be unpacked"
  "virus.com|EICAR.COM|infected|$eicar|$incoming/virus.com: $eicar FOUND"
)
for item in "${cases[@]}"; do
  IFS='|' read -r name source want want_signature said <<<"$item"
  cp "$src/$source" "$incoming/$name"
  before=$(sha256sum <"$incoming/$name")
  lines=0
  [ -f "$records" ] && lines=$(wc -l <"$records")
  enigma_scan "$incoming/$name"
  [ "$result" = "$want" ] || { printf '%s\n' "$output"; fail "$name: $result, expected $want"; }
  [ "$signature" = "$want_signature" ] || { printf '%s\n' "$output"; fail "$name: signature '$signature'"; }
  grep -qF "$said" <<<"$output" || { printf '%s\n' "$output"; fail "$name: the output lacks '$said'"; }
  [ -f "$incoming/$name" ] && [ "$(sha256sum <"$incoming/$name")" = "$before" ] ||
    fail "$name: the scanner changed, moved or deleted the file"
  [ "$(wc -l <"$records")" -eq $((lines + 1)) ] || fail "$name: its check is not on the board's record"
done
[ "$(ls -A "$incoming" | wc -l)" -eq "${#cases[@]}" ] || fail "the scanner left files beside the uploads: $(ls -A "$incoming")"
expect_logged "$sysop_log" "$incoming/eicar.zip" "POSSIBLE VIRUS !!"

# A check killed by a signal holds the file, with the reason in the output.
fakes="$tmp/fakes"
mkdir -p "$fakes"
printf '#!/bin/sh\nkill -KILL "$PPID"\n' >"$fakes/SCAN.EXE"
chmod +x "$fakes/SCAN.EXE"
extra_env=(PATH="$fakes:/usr/bin:/bin")
enigma_scan "$incoming/eicar.zip"
[ "$result" = held ] || { printf '%s\n' "$output"; fail "a killed check: $result, expected held"; }
grep -qF "its check was ended by a signal or a crash: not passed" <<<"$output" || fail "a killed check is not said so"
[ -f "$incoming/eicar.zip" ] || fail "a killed check took the file away"
echo "ENiGMA command scanner: clean, infected with the signature, held when not checked; files left as they were"
