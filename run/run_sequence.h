// The order of a run.
#pragma once

#include <string>
#include <vector>

namespace krondell {

class dos_system;
class tool_runner;

/// What the sysop set in the environment, read once by main.
struct run_options {
  std::string quarantine_folder;  // KRONDELL_QUARANTINE: host folder; empty: nothing moves
  std::string reject = "virus";   // KRONDELL_REJECT: virus or unchecked
};

/// Runs the program with its arguments (the program's name first) and
/// returns the exit status. The only place that prints why a run stopped
/// early, and the only one that decides what happens then.
int run_krondell(dos_system& dos, tool_runner& tools, const std::vector<std::string>& arguments,
                 const run_options& options = {});

}  // namespace krondell
