// The result block appended to the sysop's log for each checked file.
#pragma once

#include <string>
#include <string_view>

#include "check_outcome.h"
#include "run_stop.h"

namespace krondell {

class dos_system;

/// The framed block for one check, as it goes into the log.
std::string format_sysop_entry(const check_outcome& outcome);

/// Appends the block in one write.
step_status write_sysop_entry(dos_system& dos, std::string_view sysop_log_path, const check_outcome& outcome);

}  // namespace krondell
