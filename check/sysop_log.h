// The result block appended to the sysop's log for each checked file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "check_outcome.h"
#include "run_stop.h"

namespace krondell {

class dos_system;

/// The framed block for one check, as it goes into the log.
std::string format_sysop_entry(const check_outcome& outcome);

/// Appends the block in one write.
step_status write_sysop_entry(dos_system& dos, std::string_view sysop_log_path, const check_outcome& outcome);

/// A block of the same frame that says something other than a check's
/// result: each line indented by two spaces.
std::string format_sysop_note(const std::vector<std::string>& lines);

/// Appends such a block in one write.
step_status write_sysop_note(dos_system& dos, std::string_view sysop_log_path, const std::vector<std::string>& lines);

}  // namespace krondell
