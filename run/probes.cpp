#include "probes.h"

#include "dir_search.h"
#include "dos_paths.h"
#include "dos_probes.h"
#include "dos_system.h"
#include "fixed_string.h"

namespace krondell {
namespace {

// Only a letter and a colon, optionally with one separator, names a drive.
bool is_drive_specification(std::string_view text) {
  if (text.size() < 2 || text.size() > 3 || text[1] != ':') return false;
  const char letter = dos_upper(text[0]);
  if (letter < 'A' || letter > 'Z') return false;
  return text.size() == 2 || text[2] == '\\' || text[2] == '/';
}

run_stop not_found(std::string path, std::optional<std::pair<stop_reason, std::string>> cause = {}) {
  return run_stop{stop_reason::not_found, std::move(path), std::move(cause)};
}

// The scratch directory itself: the drive's root probed for readiness, any
// other folder looked up.
step_status find_scratch_dir(dos_system& dos, std::string& path) {
  if (is_drive_specification(path)) {
    if (path.size() == 2 && !append_limited(path, "\\")) return not_found(path, {{stop_reason::path_too_long, path + "\\"}});
    if (probe_file(dos, path).drive_not_ready) return not_found(path, {{stop_reason::drive_not_ready, {}}});
    return {};
  }
  const probe_result folder = probe_entry(dos, path);
  if (folder.found) return {};
  if (folder.drive_not_ready) return not_found(path, {{stop_reason::drive_not_ready, {}}});
  return not_found(path);
}

}  // namespace

step_status check_scratch_dir(dos_system& dos, std::string_view scratch_dir) {
  std::string path(scratch_dir);
  if (step_status missing = find_scratch_dir(dos, path)) return missing;
  const std::string_view all_files = is_drive_specification(path) ? "*.*" : "\\*.*";
  std::string pattern = path;
  if (!append_limited(pattern, all_files)) return not_found(path, {{stop_reason::path_too_long, path + std::string(all_files)}});
  if (!probe_file(dos, pattern).found) return {};
  return stop_for(stop_reason::scratch_not_empty);
}

void empty_scratch_dir(dos_system& dos, std::string_view scratch_dir) {
  std::string pattern(scratch_dir);
  if (!append_or_say(dos.out(), pattern, "\\*.*")) return;
  find_record record;
  if (!probe_file(dos, pattern, record).found) return;
  const std::string folder = std::string(scratch_dir) + "\\";
  do {
    std::string path;
    if (!with_found_name(dos.out(), folder, record, path)) return;
    delete_file(dos, path);
  } while (find_next(dos, record) == 0);
}

}  // namespace krondell
