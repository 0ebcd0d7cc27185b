// The build without libclamav (Windows): SCAN.EXE always scans through a
// clamd, the one ClamAV's Windows service runs on TCP port 3310
// (host::default_clamd_address), when KRONDELL_CLAMD names no other. The
// signatures are clamd's to load: KRONDELL_SIGNATURES is refused, never
// passed over in silence.
#include "scan_core.h"

namespace krondell {
namespace {

// A back end that cannot start, for a reason the report and the block give.
class refusal final : public scan_backend {
public:
  explicit refusal(std::string reason) : reason_(std::move(reason)) {}
  bool start(std::string& message) override {
    message = reason_;
    return false;
  }
  file_verdict scan_file(const std::string&) override { return {file_verdict::kind::error, reason_}; }
  std::string failure() const override { return reason_; }
  std::string describe() const override { return "none"; }

private:
  std::string reason_;
};

}  // namespace

bool scans_in_process() { return false; }

std::unique_ptr<scan_backend> make_clamav_backend(const scan_settings&) {
  return std::make_unique<refusal>(signatures_refused);
}

// No local socket here: the clamd service on TCP.
std::unique_ptr<scan_backend> make_local_or_in_process_backend(const scan_settings& settings) {
  return make_clamd_backend(host::default_clamd_address(), settings.clamd_limits);
}

}  // namespace krondell
