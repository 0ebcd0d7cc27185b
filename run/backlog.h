// A whole backlog in one run: every upload waiting on the board checked,
// several at once, each in parts of the scratch folder of its own, and put
// on the board's records one after another in the order runs made one
// after another would have taken them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "run_options.h"

namespace krondell {

class dos_system;
class tool_runner;

/// How many checks a backlog makes at once: `asked` (KRONDELL_JOBS; 0 for
/// the machine's cores), never more than `waiting` nor the scratch folder's
/// parts, at least one.
std::size_t backlog_jobs(std::size_t asked, std::size_t cores, std::size_t waiting);

/// `krondell --backlog SCRATCH CHAIN`: the locks taken and the board read
/// once, the log pruned once, the folders walked once; each waiting upload
/// checked, its block, record and log line written in turn (the log line
/// appended for good, the log sorted once at the end); a stop or Ctrl-C
/// lets the checks under way finish and puts them on record first.
/// `arguments`: "PROGRAM SCRATCH CHAIN".
int run_backlog(dos_system& dos, tool_runner& programs, const std::vector<std::string>& arguments,
                const run_options& options);

}  // namespace krondell
