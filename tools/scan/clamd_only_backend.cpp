// The build without libclamav (Windows): SCAN.EXE always scans through a
// clamd, the one ClamAV's Windows service runs on TCP port 3310, when
// KRONDELL_CLAMD names no other.
#include "scan_core.h"

namespace krondell {

std::unique_ptr<scan_backend> make_clamav_backend(const scan_settings& settings) {
  return make_clamd_backend("127.0.0.1:3310", settings.clamd_limits);
}

// No local socket here: the clamd service on TCP.
std::unique_ptr<scan_backend> make_local_or_in_process_backend(const scan_settings& settings) {
  return make_clamav_backend(settings);
}

}  // namespace krondell
