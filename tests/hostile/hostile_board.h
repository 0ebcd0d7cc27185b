// A temporary board with the real unpackers and scanner behind small
// wrappers that note each tool's arguments exactly and give it its limits;
// snapshots of the board tree, the sysop's verdicts, sanitizer reports.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/board.h"
#include "support/eicar.h"

namespace krondell::test {

/// The wrapped real PKUNZIP.EXE, PKXARC.EXE, UNPACK.EXE and SCAN.EXE (demo signatures),
/// each started with the extra environment entries ("NAME=value").
void add_wrapped_real_tools(const board& b, const std::vector<std::string>& environment = {});

/// One tool start as its wrapper saw it: the tool and each argument.
struct tool_call {
  std::string tool;
  std::vector<std::string> arguments;
};
std::vector<tool_call> wrapped_calls(const board& b);

/// Every file, folder and link under the board root, by relative path:
/// its kind and content (a link's target), except the records a run writes.
std::map<std::string, std::string> board_snapshot(const board& b);

/// What the sysop's log says of a DOS path at its last mention.
enum class verdict { none, clean, possible_virus, unable, not_scanned };
verdict last_verdict(const std::string& sysop_log, std::string_view dos_path);
const char* verdict_name(verdict v);

/// Sanitizer reports in the runs' error output (empty when clean).
std::string sanitizer_reports(const board& b);

/// The DOS name of each host name in one folder, as krondell shows them.
std::map<std::string, std::string> dos_names_of(const std::vector<std::string>& host_names);

/// The file `output` a shell line makes in a fresh folder holding
/// MEMBER.COM (`member` its bytes); empty when the line fails (its
/// archiver not installed).
std::string made_with(const std::string& line, const std::string& output,
                      const std::string& member = "a clean program\r\n");

}  // namespace krondell::test
