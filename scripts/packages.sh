# The Debian packages krondell is built, run and tested with; sourced by
# scripts/setup, scripts/test-windows and bench/install_sizes.sh.

# What the programs build and run on, and what scripts/make-demo-board
# packs the demo board's uploads with.
demo_packages=(build-essential cmake pkg-config zlib1g-dev libarchive-dev liblzma-dev libclamav-dev liblhasa-dev
               clamav-daemon zip arc p7zip-full arj)
# What the tests add: GoogleTest, the readers they compare with (7-Zip,
# unar and cabextract are also UNPACK.EXE's second readers), the tools
# their boards and fake programs use, clang for the fuzz targets.
test_packages=(libgtest-dev libbz2-dev clamav clamav-testfiles clamdscan attr tmux unzip nomarch lintian man-db
               time bc clang-14 libclang-rt-14-dev clang-format-14 clang-tidy-14 lzop gcab lzip zstd ncompress
               cpio libarchive-tools sharutils jlha-utils unar cabextract python3 groff-base)
# What the Windows build and its tests under Wine add: the cross compiler,
# Wine and the mingw zlib; dpkg-dev (dpkg-source unpacks the Debian sources
# scripts/windows-libraries builds libarchive, liblhasa and the compression
# libraries from) and Ninja (which it builds them with); the Linux build's
# compiler and libraries, for the Linux unpackers the Windows ones are
# compared with; what the tests make their archives with.
windows_packages=(g++-mingw-w64-x86-64-posix wine64 wine libz-mingw-w64-dev libgtest-dev cmake dpkg-dev ninja-build
                  build-essential pkg-config zlib1g-dev libarchive-dev liblzma-dev libclamav-dev liblhasa-dev
                  clamav-daemon python3 zip unzip arc p7zip-full jlha-utils arj zstd man-db bsdextrautils)

# install_packages NAME...: installs those not installed yet (apt-get update
# first), through sudo unless root.
install_packages() {
  local missing=() package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  local sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
}
