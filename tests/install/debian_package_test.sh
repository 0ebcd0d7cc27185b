#!/usr/bin/env bash
# The Debian package builds from the build tree, holds what it should,
# compressed as Debian wants, depends on the runtime libraries, and lintian
# reports no error.
source "$(dirname "$0")/install_support.sh"
command -v dpkg-deb >/dev/null || skip "dpkg-deb is not installed"
command -v dpkg-shlibdeps >/dev/null || skip "dpkg-shlibdeps (dpkg-dev) is not installed"

cd "$build"
"$cpack" -G DEB -B "$tmp/package" >"$tmp/cpack.log" 2>&1 || { cat "$tmp/cpack.log"; fail "cpack -G DEB failed"; }
debs=("$tmp"/package/krondell_*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then fail "expected one krondell_*.deb, got: ${debs[*]}"; fi
deb=${debs[0]}

dpkg-deb -c "$deb" | awk '{print $6}' | sed 's,^\./,/,' | grep -v '/$' | sort >"$tmp/files"
sort >"$tmp/expected" <<'LIST'
/usr/bin/krondell
/usr/bin/krondell-ftp
/usr/bin/krondell-upload
/usr/lib/krondell/dos/COMMAND.COM
/usr/lib/krondell/dos/PKUNZIP.EXE
/usr/lib/krondell/dos/PKXARC.EXE
/usr/lib/krondell/dos/SCAN.EXE
/usr/lib/krondell/dos/UNPACK.EXE
/usr/lib/krondell/dos/SORT.EXE
/usr/share/doc/krondell/DIRS.TXT.example
/usr/share/doc/krondell/KINDS.TXT.example
/usr/share/doc/krondell/README.md
/usr/share/doc/krondell/enigma-config.hjson.example
/usr/share/doc/krondell/krondell-watch.default
/usr/lib/systemd/system/krondell-watch.service
/usr/share/doc/krondell/synchronet-file.ini.example
/usr/share/doc/krondell/changelog.gz
/usr/share/doc/krondell/copyright
/usr/share/man/man1/krondell-ftp.1.gz
/usr/share/man/man1/krondell-upload.1.gz
/usr/share/man/man1/krondell.1.gz
LIST
diff -u "$tmp/expected" "$tmp/files" || fail "the package's file list differs (- expected, + packaged)"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = krondell ] || fail "package name: $(field Package)"
depends=$(field Depends)
for library in libarchive13 libclamav12 libc6; do
  case ", $depends" in *", $library "* | *", $library,"* | *", $library") ;; *) fail "Depends lacks $library: $depends" ;; esac
done
[ "$(field Suggests)" = "clamav-daemon, clamav-freshclam" ] || fail "Suggests: $(field Suggests)"
# UNPACK.EXE's second readers, each a Debian 12 package.
[ "$(field Recommends)" = "7zip | p7zip-full, unar, cabextract" ] || fail "Recommends: $(field Recommends)"

dpkg-deb -x "$deb" "$tmp/unpacked"
# Read whole first: grep -q would stop zcat mid-page (SIGPIPE under pipefail).
zcat "$tmp/unpacked/usr/share/man/man1/krondell.1.gz" > "$tmp/krondell.1"
grep -q '^\.TH KRONDELL 1' "$tmp/krondell.1" || fail "krondell.1.gz is not the manual page"
zcat "$tmp/unpacked/usr/share/doc/krondell/changelog.gz" > "$tmp/changelog"
head -1 "$tmp/changelog" | grep -qF "krondell ($(field Version))" ||
  fail "the changelog's first entry is not version $(field Version)"
echo "Depends: $depends"

# The watch's unit: systemd reads it without a word, runs krondell --watch
# on the folders the default file names, stops krondell alone (the check
# under way finishes) and starts it again when it fails.
unit="$tmp/unpacked/usr/lib/systemd/system/krondell-watch.service"
defaults="$tmp/unpacked/usr/share/doc/krondell/krondell-watch.default"
if command -v systemd-analyze >/dev/null; then
  said=$(systemd-analyze verify --man=no "$unit" 2>&1) || fail "systemd-analyze verify: $said"
  [ -z "$said" ] || fail "systemd-analyze verify: $said"
fi
exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
grep -qxF 'EnvironmentFile=/etc/default/krondell-watch' "$unit" || fail "the unit reads no /etc/default/krondell-watch"
grep -qxF 'KillMode=mixed' "$unit" || fail "the unit's stop reaches the programs krondell runs"
grep -qxF 'Restart=on-failure' "$unit" || fail "the unit does not start the watch again"
case $exec_start in *"/usr/bin/krondell --watch"*) ;; *) fail "the unit runs no watch: $exec_start" ;; esac
for name in KRONDELL_HOME KRONDELL_SCRATCH KRONDELL_CHAIN; do
  grep -q "^$name=" "$defaults" || fail "krondell-watch.default names no $name"
  case $exec_start in *"\$\$$name"*) ;; *) fail "the unit does not use $name: $exec_start" ;; esac
done

if command -v lintian >/dev/null; then
  status=0
  lintian --fail-on error "$deb" >"$tmp/lintian.log" 2>&1 || status=$?
  grep -v 'running with root privileges' "$tmp/lintian.log" || true
  [ "$status" -eq 0 ] || fail "lintian reports errors"
  echo "lintian: no errors"
else
  echo "lintian is not installed: the lintian check is skipped"
fi
