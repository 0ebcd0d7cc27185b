// What a run works with, gathered phase by phase before the check.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "dir_list.h"
#include "file_check.h"
#include "file_kind.h"
#include "kinds_table.h"
#include "run_lock.h"

namespace krondell {

struct run_config {
  std::string scratch_dir;     // as given; validated
  std::string chain_folder;    // as given
  std::string scanned_dir;     // <base>SCANNED
  std::string log_path;        // <scanned>\KRONDELL.001
  std::string sysop_log_path;  // from the chain file
  dir_list dirs;
  tool_set tools;
  kinds_table kinds;
  std::string quarantine_folder;
  bool reject_unchecked = false;

  check_setting for_check() const {
    return {scratch_dir, scanned_dir, sysop_log_path, tools, kinds, quarantine_folder, reject_unchecked};
  }
};

/// What a run holds until it ends: the locks on the folders it shares with
/// other runs, whether the scratch directory has been validated (a stop
/// for a file that could not be written empties it from then on, as the
/// end of a run does), and whether it bears this run's mark (another early
/// stop takes the mark away when nothing else is there).
struct run_holdings {
  std::vector<std::unique_ptr<folder_lock>> locks;
  bool said_waiting = false;
  bool scratch_validated = false;
  bool scratch_marked = false;
};

}  // namespace krondell
