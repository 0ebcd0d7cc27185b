// Existence probes over the directory search. Nothing here knows about a
// run. (The rules for DOS path texts and log lines are in dos_path_text.h
// and dos_text.h, included here for the probes' callers.)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dir_search.h"
#include "dos_path_text.h"
#include "dos_text.h"

namespace krondell {

class dos_system;

/// What one probe met. A drive that is not ready is the answer of the probe
/// that found it so, never a state left behind for later probes to see.
struct probe_result {
  bool found = false;
  bool drive_not_ready = false;
  bool critical_error = false;  // any critical error, drive_not_ready included
};

/// A normal file matching `path` (wildcards allowed); `record` holds it.
probe_result probe_file(dos_system& dos, std::string_view path, find_record& record);
probe_result probe_file(dos_system& dos, std::string_view path);
/// A file or folder matching `path`.
probe_result probe_entry(dos_system& dos, std::string_view path);

/// The critical-error vector of a run: notes nothing and fails the call
/// that met the error, never prompting.
void install_fail_without_prompting(dos_system& dos);

}  // namespace krondell
