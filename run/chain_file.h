// The board's chain file: where the records and the sysop's log live.
#pragma once

#include "run_state.h"

namespace krondell {

/// Reads line 17 (the base directory, into scanned_dir) and line 19 (the
/// sysop's log name, appended to it into sysop_log_path), both upper-cased.
void read_chain_file(run_state& state, std::string_view path);

}  // namespace krondell
