// Choosing the next upload to check.
#pragma once

#include "run_state.h"

namespace krondell {

/// Sets work_path to slot `index` of dir_table followed by "\*.*".
bool dir_pattern(run_state& state, std::size_t index);

/// Walks the watched directories in order and checks the first file that
/// the log does not list and that is worth checking; uploads whose earlier
/// check did not complete come last. Writes "No Compressed files found to
/// scan" when there is none.
void find_next_file(run_state& state);

}  // namespace krondell
