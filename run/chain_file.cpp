#include "chain_file.h"

#include "probes.h"

namespace krondell {
namespace {

// False when the file ends first.
bool skip_lines(text_file& file, int count) {
  for (int seen = 0; seen < count;) {
    const int ch = file.read_char();
    if (ch < 0) return false;
    if (ch == '\n') ++seen;
  }
  return true;
}

bool read_value(text_file& file, path_buffer& buffer) {
  buffer.clear();
  const bool read = file.read_line(buffer.data(), path_size - 1);
  buffer.cut_at('\n');
  return read;
}

[[noreturn]] void stop_reading(run_state& state, std::string_view path) {
  state.dos.out().printf("Error reading %.*s\n", static_cast<int>(path.size()), path.data());
  stop_run(state);
}

}  // namespace

void read_chain_file(run_state& state, std::string_view path) {
  auto file = text_file::open(state.dos, path, "r");
  if (!file) stop_reading(state, path);
  // Without line 19 there is no sysop's log to report to: refuse the file
  // before anything is checked, not after.
  path_buffer name;
  const bool base_read = skip_lines(*file, 16) && read_value(*file, state.scanned_dir);
  if (!base_read || !skip_lines(*file, 1) || !read_value(*file, name) || name.empty()) {
    file->close();
    stop_reading(state, path);
  }
  upper_case_in_place(state.scanned_dir.data());
  // WWIV 5 writes the gfiles path without a trailing separator.
  const std::string_view base = state.scanned_dir.view();
  if (!base.empty() && base.back() != '\\' && base.back() != '/') state.scanned_dir.append('\\');
  file->close();
  state.sysop_log_path.assign(state.scanned_dir.view());
  if (!append_checked(state, state.sysop_log_path, name.view())) stop_run(state);
  upper_case_in_place(state.sysop_log_path.data());
}

}  // namespace krondell
