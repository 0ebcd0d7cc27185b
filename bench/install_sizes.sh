#!/usr/bin/env bash
# What each of the project's commands installs on a fresh Debian 12: the
# packages it names and everything they depend on (recommends left out, as
# the scripts install them), less what every Debian system has (Essential
# and Priority required packages), with their installed size from the
# package lists. Reads the lists only: nothing is installed. Needs an
# `apt-get update` done once.
#   bash bench/install_sizes.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh

base=$(apt-cache dumpavail | awk '/^Package: /{p=$2} /^Priority: required/ || /^Essential: yes/{print p}' | sort -u)

# closure NAME...: the packages to install, one a line.
closure() {
  apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks --no-replaces \
    --no-enhances "$@" 2>/dev/null | grep -v '^[ <]' | sort -u | comm -23 - <(echo "$base")
}

# report LABEL NAME...
report() {
  local label=$1
  shift
  local list count kb
  list=$(closure "$@")
  count=$(grep -c . <<<"$list")
  kb=$(xargs apt-cache show --no-all-versions <<<"$list" 2>/dev/null | awk '/^Installed-Size:/{s += $2} END {print s + 0}')
  printf '%-44s %5d packages %7d MB\n' "$label" "$count" $((kb / 1024))
}

report "bash scripts/demo" "${demo_packages[@]}"
report "bash scripts/test (less the Windows step)" "${demo_packages[@]}" "${test_packages[@]}"
report "bash scripts/test (all of it)" "${demo_packages[@]}" "${test_packages[@]}" "${windows_packages[@]}"
