// Checking one file: unpack it (and the archives inside), scan, report,
// record.
#pragma once

#include <string_view>

#include "run_state.h"
#include "tools.h"

namespace krondell {

/// Checks the file at `path` (normally state.work_path) of the given kind.
/// The checked-files log is open in state.scanned_log; it is closed once the
/// file has been recorded.
void check_file(run_state& state, std::string_view path, FileKind kind);

}  // namespace krondell
