// The watched directories, from DIRS.TXT in the current directory.
#pragma once

#include "run_state.h"

namespace krondell {

/// Fills dir_table and dir_count and writes the cleaned list back, or stops
/// the run when DIRS.TXT is missing or names nothing that exists.
void load_dir_table(run_state& state);

}  // namespace krondell
