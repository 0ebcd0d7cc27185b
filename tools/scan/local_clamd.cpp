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

#include "regular_file.h"

#include <cstdio>
#include <string_view>

namespace krondell {
namespace {

constexpr std::size_t conf_read_max = 1024 * 1024;

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

bool equals_case_blind(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool is_yes(std::string_view value) {
  return equals_case_blind(value, "yes") || equals_case_blind(value, "true") || value == "1";
}

std::string read_conf(const std::string& path) {
  regular_open outcome = regular_open::ok;
  const file_stream file = open_regular_for_reading(path, outcome);
  if (!file) return {};
  std::string text(conf_read_max, '\0');
  text.resize(std::fread(text.data(), 1, text.size(), file.get()));
  return text;
}

// A back end that tries the local clamd and, when that cannot scan, scans
// in-process.
class local_or_in_process final : public scan_backend {
public:
  local_or_in_process(local_clamd clamd, const scan_settings& settings)
      : clamd_(std::move(clamd)), settings_(settings) {}

  bool start(std::string& message) override {
    if (clamd_.usable) {
      auto daemon = make_clamd_backend(clamd_.socket);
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

local_clamd local_clamd_of(const std::string& conf_path) {
  local_clamd found;
  found.socket = "/run/clamav/clamd.ctl";
  bool alerts_encrypted = false;
  bool alerts_exceeded = false;
  const std::string text = read_conf(conf_path);
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = trimmed(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;
    const std::size_t gap = line.find_first_of(" \t");
    if (gap == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, gap);
    const std::string_view value = trimmed(line.substr(gap));
    if (equals_case_blind(key, "LocalSocket")) found.socket = std::string(value);
    if (equals_case_blind(key, "AlertEncrypted")) alerts_encrypted = is_yes(value);
    if (equals_case_blind(key, "AlertExceedsMax")) alerts_exceeded = is_yes(value);
  }
  found.usable = alerts_encrypted && alerts_exceeded;
  if (!found.usable)
    found.why_not = conf_path + " lacks \"AlertEncrypted yes\" and \"AlertExceedsMax yes\"";
  return found;
}

std::unique_ptr<scan_backend> make_local_or_in_process_backend(const scan_settings& settings) {
  return std::make_unique<local_or_in_process>(local_clamd_of(settings.local_clamd_conf), settings);
}

}  // namespace krondell
