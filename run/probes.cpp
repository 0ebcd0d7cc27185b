#include "probes.h"

#include "dos_paths.h"

#include <cstdlib>

namespace krondell {
namespace {

// Only a letter and a colon, optionally with one separator, names a drive.
bool is_drive_specification(std::string_view text) {
  if (text.size() < 2 || text.size() > 3 || text[1] != ':') return false;
  const char letter = dos_upper(text[0]);
  if (letter < 'A' || letter > 'Z') return false;
  return text.size() == 2 || text[2] == '\\' || text[2] == '/';
}

}  // namespace

bool append_checked(run_state& state, path_buffer& buffer, std::string_view text) {
  if (buffer.append(text)) return true;
  state.dos.out().printf("Path too long: %s%.*s\n", buffer.c_str(), static_cast<int>(text.size()), text.data());
  return false;
}

int probe_file(run_state& state, std::string_view path) {
  return find_first(state.dos, state.find_record, path, 0x00) == 0 ? 1 : 0;
}

int probe_entry(run_state& state, std::string_view path) {
  return find_first(state.dos, state.find_record, path, 0x10) == 0 ? 1 : 0;
}

int check_scratch_dir(run_state& state, path_buffer& buffer) {
  console& out = state.dos.out();
  if (is_drive_specification(buffer.view())) {
    if (buffer.size() == 2 && !append_checked(state, buffer, "\\")) return 0;
    find_first(state.dos, state.find_record, buffer.view(), 0x00);  // probes the drive
    if (state.drive_not_ready != 0) {
      out.write("DRIVE NOT READY\n");
      return 0;
    }
  } else if (find_first(state.dos, state.find_record, buffer.view(), 0x10) != 0) {
    if (state.drive_not_ready != 0) out.write("DRIVE NOT READY\n");
    return 0;
  }
  if (!append_checked(state, buffer, is_drive_specification(buffer.view()) ? "*.*" : "\\*.*")) return 0;
  if (find_first(state.dos, state.find_record, buffer.view(), 0x00) != 0) return 1;
  out.write("Disk or directory used for");
  out.write(" scanning, not empty\n");
  stop_run(state);
}

void empty_scratch_dir(run_state& state, path_buffer& buffer) {
  if (!append_checked(state, buffer, "\\*.*")) return;
  if (find_first(state.dos, state.find_record, buffer.view(), 0x00) != 0) return;
  buffer.cut_last(3);
  const std::size_t folder_length = buffer.size();
  do {
    buffer.cut_to(folder_length);
    if (!append_checked(state, buffer, state.find_record.name)) return;
    delete_file(state.dos, buffer.view());
  } while (find_next(state.dos, state.find_record) == 0);
}

bool take_found_name(run_state& state, path_buffer& buffer) {
  buffer.cut_last(3);
  return append_checked(state, buffer, state.find_record.name);
}

void critical_error_hook(run_state& state, unsigned /*device_error*/, unsigned error_code,
                         const void* /*device_header*/) {
  ++state.critical_errors;
  if ((error_code & 0xFFu) == critical::drive_not_ready) state.drive_not_ready = 1;
}

void stop_run(run_state& state) {
  state.dos.out().flush();
  std::exit(0);
}

void stop_on_write_error(run_state& state, std::string_view path) {
  state.dos.out().printf("Error writing %.*s\n", static_cast<int>(path.size()), path.data());
  if (state.scratch_validated) {
    path_buffer buffer;
    buffer.assign(state.scratch_dir.view());
    empty_scratch_dir(state, buffer);
  }
  stop_run(state);
}

}  // namespace krondell
