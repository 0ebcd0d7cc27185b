// The watch: `krondell --watch SCRATCH CHAIN` waits on the watched folders
// and checks each upload once it is complete (closed by its writer, where
// the host says so, and its stamps left as they are for the settle time),
// as a hook's run checks it: recorded and logged, an infected one taken off
// the board into the quarantine folder. It runs on until it is stopped (a
// terminate or interrupt signal ends it after the check under way) and
// keeps nothing in memory that a restart needs: the uploads that came while
// it was down wait outside the checked-files log, and are checked first.
// `krondell --watch SCRATCH CHAIN UPLOAD` checks the one upload an FTP
// server's hook names, and says in the sysop's log why when it checks none.
#pragma once

#include <string>
#include <vector>

#include "run_options.h"

namespace krondell {

class dos_system;
class tool_runner;

/// `arguments`: "PROGRAM SCRATCH CHAIN [UPLOAD]". The exit status: for the
/// watch, 0 once stopped (a look at the board that stops is said and tried
/// again, the watch going on); for one upload, as krondell --verdict gives
/// it (0 clean, 1 infected, 2 anything else).
int run_watch(dos_system& dos, tool_runner& tools, const std::vector<std::string>& arguments,
              const run_options& options);

}  // namespace krondell
