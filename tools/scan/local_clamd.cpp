// The host's own clamd (Debian's clamav-daemon), used when the sysop named
// neither a clamd nor signatures: the database is then loaded once by the
// daemon instead of once per scan.
//
// Its clamd.conf gives the socket ("LocalSocket", /run/clamav/clamd.ctl
// when unset). That clamd is used only when the same file says
// "AlertEncrypted yes" and "AlertExceedsMax yes": without them clamd
// passes encrypted archives and files past its limits as clean, which the
// in-process engine never does. Otherwise, or when it does not answer, the
// scan runs in-process and the report's Engine line says why.
#include "scan_core.h"

#include <cstdio>

namespace krondell {
namespace {

// A back end that tries the local clamd and, when that cannot scan, scans
// in-process.
class local_or_in_process final : public scan_backend {
public:
  local_or_in_process(local_clamd clamd, const scan_settings& settings)
      : clamd_(std::move(clamd)), settings_(settings) {}

  bool start(std::string& message) override {
    if (clamd_.usable) {
      auto daemon = make_clamd_backend(clamd_.socket, settings_.clamd_limits);
      std::string daemon_message;
      if (daemon->start(daemon_message)) {
        chosen_ = std::move(daemon);
        return true;
      }
      clamd_.why_not = "no clamd answered at " + clamd_.socket;
    }
    chosen_ = make_clamav_backend(settings_);
    return chosen_->start(message);
  }
  file_verdict scan_file(const std::string& host_path) override { return chosen_->scan_file(host_path); }
  file_verdict scan_open_file(std::FILE* file, const std::string& host_path) override {
    return chosen_->scan_open_file(file, host_path);
  }
  std::vector<file_verdict> scan_open_files(const std::vector<open_file>& files) override {
    return chosen_->scan_open_files(files);
  }
  std::size_t batch_size() const override { return chosen_ ? chosen_->batch_size() : 1; }
  bool lacks_signatures() const override { return chosen_ && chosen_->lacks_signatures(); }
  std::string failure() const override { return chosen_ ? chosen_->failure() : std::string(); }
  std::string warning() const override { return chosen_ ? chosen_->warning() : std::string(); }
  std::string describe() const override {
    if (!chosen_) return "none";
    std::string text = chosen_->describe();
    if (!clamd_.why_not.empty()) text += " (the local clamd is not used: " + clamd_.why_not + ")";
    return text;
  }

private:
  local_clamd clamd_;
  scan_settings settings_;
  std::unique_ptr<scan_backend> chosen_;
};

}  // namespace

std::unique_ptr<scan_backend> make_local_or_in_process_backend(const scan_settings& settings) {
  return std::make_unique<local_or_in_process>(local_clamd_of(settings.local_clamd_conf), settings);
}

}  // namespace krondell
