#include "stop_message.h"

#include "next_file.h"

namespace krondell {

std::string stop_message(stop_reason reason, const std::string& path) {
  switch (reason) {
    case stop_reason::path_too_long: return "Path too long: " + path;
    case stop_reason::drive_not_ready: return "DRIVE NOT READY";
    case stop_reason::not_found: return "Error finding " + path;
    case stop_reason::scratch_not_empty: return "Disk or directory used for scanning, not empty";
    case stop_reason::unreadable: return "Error reading " + path;
    case stop_reason::no_dirs_file: return "Can't find DIRS.TXT";
    case stop_reason::no_dirs: return {};
    case stop_reason::write_failed: return "Error writing " + path;
    case stop_reason::quarantine_watched:
      return "Quarantine folder " + path + ": nothing is checked until it is moved out";
    case stop_reason::upload_not_a_file:
      return "Krondelle was given " + path + ", which is not a file: " + upload_cmd_advice;
  }
  return {};
}

}  // namespace krondell
