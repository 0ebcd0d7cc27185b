#include "dir_list.h"

#include <string>

#include "probes.h"

namespace krondell {
namespace {

constexpr std::string_view dirs_file = "DIRS.TXT";

// What the rewritten file keeps of one line read.
enum class line_fate { accepted, kept, dropped };

// Everything after the reading stopped, as it stood (text mode).
std::string rest_of_file(text_file& file) {
  std::string rest;
  for (int ch; (ch = file.read_char()) >= 0;) rest.push_back(static_cast<char>(ch));
  return rest;
}

void rewrite_dirs_file(run_state& state, const std::string& text) {
  auto replacement = file_replacement::begin(state.dos, dirs_file);
  if (!replacement) stop_on_write_error(state, dirs_file);
  replacement->write(text);
  if (replacement->commit() == file_replacement::outcome::failed) stop_on_write_error(state, dirs_file);
}

}  // namespace

void load_dir_table(run_state& state) {
  console& out = state.dos.out();
  out.write("Reading directories ...");
  auto file = text_file::open(state.dos, dirs_file, "r");
  if (!file) {
    out.write("Can't find DIRS.TXT\n");
    stop_run(state);
  }
  // The new file: accepted directories upper-cased, lines whose drive was
  // not ready kept in their place, and what was never read kept as it was.
  std::string rewritten;
  std::size_t slot = 0;
  state.dir_count = 0;
  while (state.dir_count < dir_slots) {
    path_buffer& text = state.dir_table[slot];
    if (!file->read_line(text.data(), path_size - 1)) break;
    if (text[0] == '\n') {
      rewritten += "\n";
      break;
    }
    text.cut_at('\n');
    const std::uint32_t errors_before = state.critical_errors;
    if (probe_entry(state, text.view()) != 0) {
      upper_case_in_place(text.data());
      rewritten += text.view();
      rewritten += "\n";
      ++slot;
      ++state.dir_count;
    } else if (state.critical_errors != errors_before) {
      rewritten += text.view();
      rewritten += "\n";
    }
  }
  rewritten += rest_of_file(*file);
  file->close();
  if (state.dir_count == 0) stop_run(state);
  rewrite_dirs_file(state, rewritten);
}

}  // namespace krondell
