// The order of a run.
#pragma once

#include "run_state.h"

namespace krondell {

/// Runs the program with its command line; returns the exit status.
int run_krondell(run_state& state, int argc, const char* const* argv);

}  // namespace krondell
