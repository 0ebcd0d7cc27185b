// The result block appended to the sysop's log for each checked file.
#pragma once

#include <string_view>

#include "run_state.h"

namespace krondell {

/// Appends the block in one write; stops the run when it cannot.
void write_sysop_entry(run_state& state, std::string_view path, bool scan_went_ahead, int scan_status,
                       std::string_view report_path);

/// True for the scanner results that are verdicts: 0 nothing found, 1 found.
inline bool is_verdict(int scan_status) { return scan_status == 0 || scan_status == 1; }

}  // namespace krondell
