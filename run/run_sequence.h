// The order of a run.
#pragma once

#include <string>
#include <vector>

namespace krondell {

class dos_system;
class tool_runner;

/// What the sysop set in the environment, read once by main.
struct run_options {
  // KRONDELL_QUARANTINE: a host folder, or "none". Empty (unset): nothing
  // moves, but in a hook's run (--upload), whose infected uploads go to
  // <gfiles>SCANNED\QUARANT.
  std::string quarantine_folder;
  std::string reject = "virus";  // KRONDELL_REJECT: virus or unchecked
  bool from_hook = false;        // set by run_krondell for --upload
};

/// The folder in SCANNED that a hook's run moves infected uploads into when
/// KRONDELL_QUARANTINE is not set.
constexpr const char* default_quarantine_name = "QUARANT";

/// The exit status of `krondell --upload` given a name that is not a file
/// (nothing is checked then); every other stop ends with 0.
constexpr int upload_not_a_file_status = 3;

/// Runs the program with its arguments (the program's name first) and
/// returns the exit status: "SCRATCH CHAIN [UPLOAD]", "--upload SCRATCH
/// CHAIN UPLOAD" (the hook's), "--backlog SCRATCH CHAIN" or "--report CHAIN
/// [COUNT]". The only place that prints why a run stopped early, and the
/// only one that decides what happens then.
int run_krondell(dos_system& dos, tool_runner& tools, const std::vector<std::string>& arguments,
                 const run_options& options = {});

}  // namespace krondell
