// What the sysop set in the environment for a run, and the fixed names and
// statuses the run's modes share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "next_file.h"

namespace krondell {

/// What the sysop set in the environment, read once by main.
struct run_options {
  // KRONDELL_QUARANTINE: a host folder, or "none". Empty (unset): nothing
  // moves, but in a hook's run (--upload) or a watch's, whose infected
  // uploads go to <gfiles>SCANNED\QUARANT.
  std::string quarantine_folder;
  std::string reject = "virus";  // KRONDELL_REJECT: virus or unchecked
  // How the upload named on the command line is taken: set by run_krondell
  // for --upload (the hook) and --watch.
  named_use naming = named_use::or_next;
  // KRONDELL_SETTLE_MS: how long a watch waits for an upload's stamps to
  // stay as they are before it checks it.
  std::int64_t settle_ms = 2000;
  // KRONDELL_JOBS: how many checks a backlog makes at once; 0 (unset): one
  // for each core.
  std::size_t jobs = 0;
};

/// The folder in SCANNED that a hook's run moves infected uploads into when
/// KRONDELL_QUARANTINE is not set.
constexpr const char* default_quarantine_name = "QUARANT";

/// The exit status of `krondell --upload` given a name that is not a file
/// (nothing is checked then); every other stop ends with 0.
constexpr int upload_not_a_file_status = 3;

}  // namespace krondell
