#include "clamd_conf.h"

#include <cstdio>
#include <memory>
#include <string_view>

#include "host_paths.h"
#include "regular_file.h"
#include "stream_socket.h"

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

namespace {

std::unique_ptr<stream_socket> connect_to_clamd(const std::string& address, int timeout_s) {
  socket_failure failure = socket_failure::none;
  std::string error;
  if (host::is_absolute_path(address)) return stream_socket::connect_local(address, timeout_s, failure, error);
  const std::size_t colon = address.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == address.size()) return nullptr;
  std::string host = address.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return stream_socket::connect_tcp(host, address.substr(colon + 1), timeout_s, failure, error);
}

}  // namespace

bool clamd_answers(const std::string& address, int timeout_s) {
  std::unique_ptr<stream_socket> socket = connect_to_clamd(address, timeout_s);
  if (!socket) return false;
  socket->set_timeout(timeout_s);
  static constexpr char ping[] = "zPING";  // sent with its terminating NUL
  if (!socket->send_all(ping, sizeof ping)) return false;
  std::string reply;
  char buffer[16];
  while (reply.size() < 16) {
    const long got = socket->receive(buffer, sizeof buffer);
    if (got <= 0) break;
    reply.append(buffer, static_cast<std::size_t>(got));
    if (reply.find('\0') != std::string::npos) break;
  }
  return reply.compare(0, 5, std::string("PONG\0", 5)) == 0;
}

}  // namespace krondell
