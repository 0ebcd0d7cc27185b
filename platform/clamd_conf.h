// What the host's own clamd (Debian's clamav-daemon) is, as its clamd.conf
// describes it, and whether a clamd answers on a local socket. SCAN.EXE
// reads it to choose its engine; a backlog reads it to know whether it
// must start a clamd of its own.
#pragma once

#include <string>

namespace krondell {

/// The clamd.conf of the host's clamd.
inline constexpr const char* host_clamd_conf = "/etc/clamav/clamd.conf";

/// The host's own clamd as its clamd.conf describes it.
struct local_clamd {
  std::string socket;   ///< LocalSocket, /run/clamav/clamd.ctl when unset
  bool usable = false;  ///< the conf alerts on encrypted files and exceeded limits
  std::string why_not;  ///< when not usable, or when it did not answer
};

/// Reads a clamd.conf. A clamd is usable only when it says
/// "AlertEncrypted yes" and "AlertExceedsMax yes": without them clamd
/// passes encrypted archives and files past its limits as clean, which the
/// in-process engine never does.
local_clamd local_clamd_of(const std::string& conf_path);

/// Whether a clamd answers PING with PONG within timeout_s seconds at an
/// address as KRONDELL_CLAMD gives one: the local socket at an absolute
/// host path, or "host:port" ("[v6]:port") over TCP.
bool clamd_answers(const std::string& address, int timeout_s);

}  // namespace krondell
