# Sourced by the shell tests that run the Windows build under Wine: expects
# $source_dir, $wine and $prefix. Gives `windows PATH` (a Linux path as
# Wine's Z: drive sees it), `on_wine PROGRAM ARGS...` (a Windows program run
# without a display or debug chatter, drive Z mapped to itself, CR LF
# turned to LF) and a temporary folder $tmp removed at the end (kept when
# KEEP is set).
. "$source_dir/tests/support/needs.sh"
[ -x "$wine" ] || skip "Wine is not installed"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
tmp=$(mktemp -d "${TMPDIR:-/tmp}/krondell-wine-XXXXXX")
clamd_pid=
cleanup() {
  [ -z "$clamd_pid" ] || kill "$clamd_pid" 2>/dev/null || true
  [ -n "${KEEP:-}" ] || rm -rf "$tmp"
}
trap cleanup EXIT
windows() { printf 'Z:%s' "$1" | tr / '\\'; }
on_wine() {
  env WINEDEBUG=-all WINEPREFIX="$prefix" WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY= KRONDELL_DRIVES='Z=Z:\' \
      "$wine" "$@" | tr -d '\r'
}

# free_port: a loopback TCP port nothing holds now.
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# start_clamd DATABASE_FOLDER [ALERT_ENCRYPTED]: a Linux clamd on 127.0.0.1
# at a port nothing holds, stopped at the end, set as the README tells a
# board's (AlertEncrypted and AlertExceedsMax yes; AlertEncrypted as the
# second argument says when given); sets $clamd_port once it answers PING.
# $clamd_port_wanted, when set, is the port it listens on.
start_clamd() {
  [ -x /usr/sbin/clamd ] || skip "clamd is not installed"
  need_programs python3
  clamd_port=${clamd_port_wanted:-$(free_port)}
  cat > "$tmp/clamd.conf" <<CONF
TCPSocket $clamd_port
TCPAddr 127.0.0.1
DatabaseDirectory $1
Foreground yes
LogFile $tmp/clamd.log
AlertEncrypted ${2:-yes}
AlertExceedsMax yes
CONF
  /usr/sbin/clamd -c "$tmp/clamd.conf" > "$tmp/clamd.out" 2>&1 &
  clamd_pid=$!
  python3 - "$clamd_port" <<'PY' || fail "clamd did not answer on port $clamd_port"
import socket, sys, time
deadline = time.monotonic() + 60
while time.monotonic() < deadline:
    try:
        with socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=1) as s:
            s.sendall(b"zPING\0")
            if s.recv(16).startswith(b"PONG"):
                sys.exit(0)
    except OSError:
        time.sleep(0.1)
sys.exit(1)
PY
}
