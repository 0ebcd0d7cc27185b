// The scratch directory: checked before the run, emptied after it.
#pragma once

#include <string_view>

#include "run_stop.h"

namespace krondell {

class dos_system;

/// Goes through when the scratch directory exists and holds no normal
/// file; else the stop that says why ("Error finding", after "DRIVE NOT
/// READY" or "Path too long" when one of those was the cause, or "not
/// empty").
step_status check_scratch_dir(dos_system& dos, std::string_view scratch_dir);

/// Deletes the normal files of the directory.
void empty_scratch_dir(dos_system& dos, std::string_view scratch_dir);

}  // namespace krondell
