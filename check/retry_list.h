// Uploads whose check did not complete (KRONDELL.ERR beside the log). The
// search takes them last, so one bad upload never blocks the rest.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "run_state.h"

namespace krondell {

/// The list's DOS path; false when it would not fit.
bool retry_list_path(const run_state& state, path_buffer& path);

/// The listed paths, in their order.
std::vector<std::string> load_retry_list(run_state& state);

/// Adds a path (once) or removes it.
void remember_incomplete(run_state& state, std::string_view path);
void forget_incomplete(run_state& state, std::string_view path);

/// Drops listed files that are gone.
void prune_retry_list(run_state& state);

}  // namespace krondell
