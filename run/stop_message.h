// What a run says when it stops early, in the words every mode uses.
#pragma once

#include <string>

#include "run_stop.h"

namespace krondell {

/// The line that says why a run stopped ("Error finding C:\X"), without
/// its newline; empty for a stop that says nothing.
std::string stop_message(stop_reason reason, const std::string& path);

}  // namespace krondell
