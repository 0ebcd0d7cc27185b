// Puts the checked-files log back into directory groups, each sorted by the
// sort filter when it can be found.
#pragma once

#include "run_state.h"

namespace krondell {

void sort_scanned_log(run_state& state);

}  // namespace krondell
