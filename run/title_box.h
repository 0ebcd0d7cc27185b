// The title box drawn at the start of a run.
#pragma once

#include "run_state.h"

namespace krondell {

void show_title_box(run_state& state);

}  // namespace krondell
