// A clamd of a backlog's own. Without a clamd to scan through, every check
// of a backlog would load the whole signature database again in SCAN.EXE
// (seconds each with a real database); a clamd started for the backlog
// loads it once and scans every check's files.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "background_program.h"
#include "tool_runner.h"

namespace krondell {

class dos_system;

/// The signatures a clamd of the backlog's own should load, or nullopt
/// when a clamd is there: KRONDELL_CLAMD names one, or the sysop named no
/// signatures and the host's clamd (its clamd.conf; for tests the file
/// KRONDELL_TEST_CLAMD_CONF names) alerts as the in-process engine does
/// and answers. Otherwise the signatures SCAN.EXE would load in-process:
/// KRONDELL_SIGNATURES, or the host's signature folder.
std::optional<std::string> signatures_for_private_clamd(dos_system& dos);

class private_clamd {
public:
  /// A started clamd, or none and the reason (one line either way).
  struct start_result {
    std::unique_ptr<private_clamd> clamd;
    std::string message;
  };

  /// Starts clamd (found along PATH, else /usr/sbin/clamd) in a private
  /// temporary folder on these signatures (a file or a folder of them) and
  /// waits, with a bound, until it answers. An interrupt ends the wait.
  static start_result start(dos_system& dos, const std::string& signatures);
  private_clamd() = default;
  ~private_clamd() = default;  // the program stops, then its folder goes
  private_clamd(const private_clamd&) = delete;
  private_clamd& operator=(const private_clamd&) = delete;

  /// Its local socket, for KRONDELL_CLAMD.
  const std::string& socket() const { return socket_; }
  /// What the report's Engine line adds, for KRONDELL_CLAMD_NOTE.
  std::string note() const;
  /// Whether it still runs.
  bool running() const { return program_ && program_->running(); }

private:
  // Declared first so it goes last: the program stops before its folder goes.
  std::unique_ptr<temporary_folder> folder_;
  std::unique_ptr<background_program> program_;
  std::string socket_;
  std::string signatures_;
  double load_seconds_ = 0;
};

/// The programs of a backlog: those of `inner`, except that before the
/// first scan a clamd of the backlog's own is started when none is there
/// (signatures_for_private_clamd), and every scan after goes through it
/// (KRONDELL_CLAMD and KRONDELL_CLAMD_NOTE in the environment handed to
/// SCAN.EXE). What came of the start is said in one line.
class backlog_tool_runner final : public tool_runner {
public:
  backlog_tool_runner(dos_system& dos, tool_runner& inner) : dos_(dos), inner_(inner) {}
  ~backlog_tool_runner() override { stop(); }

  void run_command_line(std::string_view line) override { inner_.run_command_line(line); }
  int run_program_line(std::string_view line) override { return inner_.run_program_line(line); }
  int run_scanner(std::string_view target, std::string_view report) override;
  /// What run_scanner does before each scan: the backlog's own clamd
  /// started the first time, and left once it has stopped (said, and the
  /// scans after go in-process). For scans made by other DOS sessions of
  /// the backlog, which take scan_variables.
  void ready_to_scan();
  /// The variables a scan takes from here: KRONDELL_CLAMD and
  /// KRONDELL_CLAMD_NOTE, each its value or nothing (unset).
  std::vector<std::pair<std::string, std::optional<std::string>>> scan_variables() const;
  /// Whether scans load the signatures themselves, each its own copy: no
  /// clamd of the backlog's own runs, though one was wanted.
  bool scans_in_process() const { return wanted_own_ && !clamd_; }
  /// On a host whose SCAN.EXE has no engine of its own (Windows), why no
  /// check of the backlog could be scanned, in one line: KRONDELL_SIGNATURES
  /// is set, or no clamd answers where SCAN.EXE would ask (KRONDELL_CLAMD,
  /// else host::default_clamd_address). Nothing when one can be, and
  /// always elsewhere. No clamd of the backlog's own is tried after it.
  std::optional<std::string> cannot_scan();
  std::string find_program(std::string_view name) override { return inner_.find_program(name); }
  /// Stops the clamd the backlog started, if any; scans after scan in-process.
  void stop();

private:
  void use(std::unique_ptr<private_clamd> clamd);
  dos_system& dos_;
  tool_runner& inner_;
  bool asked_ = false;
  bool wanted_own_ = false;
  std::unique_ptr<private_clamd> clamd_;
};

}  // namespace krondell
