// The order of a run.
#pragma once

#include <string>
#include <vector>

#include "run_options.h"

namespace krondell {

class dos_system;
class tool_runner;

/// Runs the program with its arguments (the program's name first) and
/// returns the exit status: "SCRATCH CHAIN [UPLOAD]", "--upload SCRATCH
/// CHAIN UPLOAD" (the hook's), "--backlog SCRATCH CHAIN", "--watch SCRATCH
/// CHAIN [UPLOAD]" or "--report CHAIN [COUNT]". The only place that prints
/// why a run stopped early, and the only one that decides what happens
/// then (the watch, which runs on, says it as it goes).
int run_krondell(dos_system& dos, tool_runner& tools, const std::vector<std::string>& arguments,
                 const run_options& options = {});

}  // namespace krondell
