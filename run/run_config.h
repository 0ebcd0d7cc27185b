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
/// other runs, and whether the scratch directory has been validated (an
/// early stop from then on empties it, as the end of a run does).
struct run_holdings {
  std::vector<std::unique_ptr<folder_lock>> locks;
  bool said_waiting = false;
  bool scratch_validated = false;
};

}  // namespace krondell
