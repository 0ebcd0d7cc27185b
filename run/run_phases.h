// The phases of one run, in their order, for the modes that make runs
// again and again (a backlog, a watch): each run takes its locks, reads
// the board afresh, checks at most one upload and lets the locks go.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "check_outcome.h"
#include "run_config.h"
#include "run_options.h"
#include "run_stop.h"

namespace krondell {

class dos_system;
class tool_runner;

using checked_upload = step_result<std::optional<check_outcome>>;

/// What a mode asks of one run besides its arguments.
struct phase_request {
  bool title = true;                              // the title box first
  std::optional<std::size_t>* waiting = nullptr;  // counted when empty: how many uploads wait
};

/// The phases before the check, the first that stops the run ending it:
/// the locks, the scratch folder, the chain file, the SCANNED folder, the
/// moves left unfinished, the kinds, DIRS.TXT and where the log is.
/// `arguments`: "PROGRAM SCRATCH CHAIN [UPLOAD]".
step_status prepare_run(dos_system& dos, tool_runner& tools, const std::vector<std::string>& arguments,
                        const run_options& options, run_config& config, run_holdings& holdings, bool title);

/// A whole run: prepare_run, then the check of the named upload or the
/// next one, and the scratch folder emptied. The outcome of the check,
/// when there was one.
checked_upload run_phases(dos_system& dos, tool_runner& tools, const std::vector<std::string>& arguments,
                          const run_options& options, run_config& config, run_holdings& holdings,
                          const phase_request& request = {});

/// Says why a run stopped. A run that could not write a file empties a
/// validated scratch folder, so the next run is not refused; any other
/// stop takes its mark away when nothing else is there.
void report_stop(dos_system& dos, const run_config& config, const run_holdings& holdings, const run_stop& stop);

}  // namespace krondell
