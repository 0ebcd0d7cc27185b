#include "chain_file.h"

#include "probes.h"

namespace krondell {
namespace {

void skip_lines(text_file& file, int count) {
  for (int seen = 0; seen < count;) {
    const int ch = file.read_char();
    if (ch < 0) return;
    if (ch == '\n') ++seen;
  }
}

void read_value(text_file& file, path_buffer& buffer) {
  buffer.clear();
  file.read_line(buffer.data(), path_size - 1);
  buffer.cut_at('\n');
}

}  // namespace

void read_chain_file(run_state& state, std::string_view path) {
  auto file = text_file::open(state.dos, path, "r");
  if (!file) {
    state.dos.out().printf("Error reading %.*s\n", static_cast<int>(path.size()), path.data());
    stop_run(state);
  }
  skip_lines(*file, 16);
  read_value(*file, state.scanned_dir);
  upper_case_in_place(state.scanned_dir.data());
  // WWIV 5 writes the gfiles path without a trailing separator.
  const std::string_view base = state.scanned_dir.view();
  if (!base.empty() && base.back() != '\\' && base.back() != '/') state.scanned_dir.append('\\');
  skip_lines(*file, 1);
  path_buffer name;
  read_value(*file, name);
  file->close();
  state.sysop_log_path.assign(state.scanned_dir.view());
  if (!append_checked(state, state.sysop_log_path, name.view())) stop_run(state);
  upper_case_in_place(state.sysop_log_path.data());
}

}  // namespace krondell
