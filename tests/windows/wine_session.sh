#!/bin/sh
# Starts or stops the Wine session the Windows tests share:
#   wine_session.sh up|down WINE WINEPREFIX
# Up: a persistent wineserver, and Wine's own services (started with the
# first program of a session) started here, on /dev/null. Started by a
# test instead, they would hold that test's output pipes open, and CTest
# would wait on them until the server went away.
set -eu
action=$1
wine=$2
export WINEPREFIX=$3 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
wineserver="$(dirname "$wine")/wineserver"
case $action in
  up)
    "$wineserver" -p < /dev/null > /dev/null 2>&1
    "$wine" cmd.exe /c exit < /dev/null > /dev/null 2>&1
    ;;
  down) "$wineserver" -k < /dev/null > /dev/null 2>&1 || true ;;
  *) echo "usage: $0 up|down WINE WINEPREFIX" >&2; exit 2 ;;
esac
