// The order of a run.
#pragma once

#include <string>
#include <vector>

namespace krondell {

class dos_system;
class tool_runner;

/// Runs the program with its arguments (the program's name first) and
/// returns the exit status. The only place that prints why a run stopped
/// early, and the only one that decides what happens then.
int run_krondell(dos_system& dos, tool_runner& tools, const std::vector<std::string>& arguments);

}  // namespace krondell
