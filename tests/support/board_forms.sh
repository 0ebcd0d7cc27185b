# Sourced: the two kinds of board krondell serves, as their files look on
# the host (the shell side of tests/support/board_form.h).
#   wwiv5  WWIV 5 on Linux: chain.txt of 37 lines ending in LF but line 20
#          (CR LF), line 17 the gfiles folder as a host path without a
#          trailing slash, line 19 inst-001.log; uploads named in lower
#          case; DIRS.TXT lists host paths.
#   dos    A DOS board: CHAIN.TXT of 37 CR LF lines, line 17 a DOS path
#          ending in a backslash, line 19 SYSOP.LOG; uploads named in upper
#          case; DIRS.TXT lists DOS paths, CR LF. Its paths are on C:, the
#          host's root, as krondell takes them without KRONDELL_DRIVES.
board_forms=(wwiv5 dos)

# The chain file's name and its line 19 (the sysop's log in gfiles).
chain_file_name() { case $1 in wwiv5) echo chain.txt ;; *) echo CHAIN.TXT ;; esac; }
sysop_log_name() { case $1 in wwiv5) echo inst-001.log ;; *) echo SYSOP.LOG ;; esac; }

# An upload's file name as the form keeps it on disk.
upload_name() {
  case $1 in
    wwiv5) printf '%s\n' "$2" | tr '[:upper:]' '[:lower:]' ;;
    *) printf '%s\n' "$2" | tr '[:lower:]' '[:upper:]' ;;
  esac
}

# A host folder as the form writes it: WWIV 5's host path, or its DOS path
# on C: (upper case, backslashes).
form_path() {
  case $1 in
    wwiv5) printf '%s\n' "$2" ;;
    *) printf 'C:%s\n' "$2" | tr '/[:lower:]' '\\[:upper:]' ;;
  esac
}

# A watched folder as krondell names it in its records and the sysop's log:
# the DOS path on C: (the host's root without KRONDELL_DRIVES) whichever
# form DIRS.TXT is written in, a host path being taken through the drive map.
shown_folder() { form_path dos "$2"; }

# Prints the form's chain file: line 17 the gfiles folder, line 18 data.
# The other lines are what WWIV's writer says of a caller at the keyboard.
chain_file() {
  local form=$1 gfiles data line=0 value end
  gfiles=$(form_path "$form" "$2")
  data=$(form_path "$form" "$3")
  if [ "$form" = dos ]; then gfiles="$gfiles\\" data="$data\\"; fi
  local lines=(1 SYSOP "The Sysop" "" 30 M "      0.00" 05/01/24 80 25 255
               1 1 1 0 "    3600.00" "$gfiles" "$data" "$(sysop_log_name "$form")"
               KB 0 "Krondell Test BBS" "The Sysop" 43200 65 0 0 0 0 8N1 38400 1
               N N N 0 0)
  [ ${#lines[@]} -eq 37 ] || { echo "chain_file: ${#lines[@]} lines, not 37" >&2; return 1; }
  for value in "${lines[@]}"; do
    line=$((line + 1))
    end='\n'
    # WWIV 5 ends line 20 with the CR LF of its WriteLine.
    if [ "$form" = dos ] || [ $line -eq 20 ]; then end='\r\n'; fi
    printf "%s$end" "$value"
  done
}

# Prints DIRS.TXT listing the given host folders in the form's way.
dirs_file() {
  local form=$1 folder
  shift
  for folder in "$@"; do
    if [ "$form" = dos ]; then printf '%s\r\n' "$(form_path dos "$folder")"; else printf '%s\n' "$folder"; fi
  done
}
