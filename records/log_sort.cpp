#include "log_sort.h"

#include <string>

#include "dos_paths.h"
#include "probes.h"
#include "program.h"
#include "scanned_log.h"

namespace krondell {
namespace {

constexpr std::string_view group_file = "TOSK.TMP";
constexpr std::string_view sorted_file = "TOSK2.TMP";
constexpr std::string_view collected_file = "TOSK3.TMP";

// The directories of the sort: from slot 0 while the slot is not empty and
// within the accepted ones.
std::size_t sort_dir_count(const run_state& state) {
  std::size_t count = 0;
  while (count < state.dir_count && count < dir_slots && !state.dir_table[count].empty()) ++count;
  return count;
}

void copy_lines(text_file& source, text_file& target) {
  path_buffer line;
  while (source.read_line(line.data(), path_size - 1)) target.write(line.view());
}

// Writes one directory's lines, as read, to the group file.
void write_group(run_state& state, text_file& log, std::string_view dir) {
  auto group = text_file::open(state.dos, group_file, "w+");
  if (!group) stop_on_write_error(state, group_file);
  path_buffer line;
  log.rewind();
  while (log.read_line(line.data(), path_size - 1))
    if (in_directory(line.view(), dir)) group->write(line.view());
  if (!group->close()) stop_on_write_error(state, group_file);
}

// Sorts the group file into the collected file. When the filter left no
// output the group goes in unsorted: its lines are never lost.
void sort_group_into(run_state& state, text_file& collected) {
  delete_file(state.dos, sorted_file);
  run_command(state.dos, "SORT < TOSK.TMP > TOSK2.TMP");
  auto sorted = text_file::open(state.dos, sorted_file, "r");
  if (!sorted) sorted = text_file::open(state.dos, group_file, "r");
  if (sorted) copy_lines(*sorted, collected);
}

void sort_with_filter(run_state& state) {
  auto log = text_file::open(state.dos, state.log_path.view(), "r");
  auto collected = text_file::open(state.dos, collected_file, "w+");
  if (!collected) stop_on_write_error(state, collected_file);
  const std::size_t dirs = sort_dir_count(state);
  for (std::size_t index = 0; index < dirs && log; ++index) {
    write_group(state, *log, state.dir_table[index].view());
    sort_group_into(state, *collected);
  }
  if (log) log->close();
  collected->rewind();
  if (collected->write_failed()) stop_on_write_error(state, collected_file);
  replace_or_stop(state, state.log_path.view(),
                  [&](const line_sink& target) { regroup_pass(state, *collected, target); });
  collected->close();
  delete_file(state.dos, group_file);
  delete_file(state.dos, sorted_file);
  delete_file(state.dos, collected_file);
}

void sort_without_filter(run_state& state) {
  {
    auto log = text_file::open(state.dos, state.log_path.view(), "r");
    auto grouped = text_file::open(state.dos, group_file, "w");
    if (!grouped) stop_on_write_error(state, group_file);
    const std::size_t dirs = sort_dir_count(state);
    path_buffer line;
    for (std::size_t index = 0; index < dirs && log; ++index) {
      log->rewind();
      while (log->read_line(line.data(), path_size - 1)) {
        line.cut_at('\n');
        if (!in_directory(line.view(), state.dir_table[index].view())) continue;
        grouped->write(line.view());
        grouped->write("\n");
      }
    }
    if (!grouped->close()) stop_on_write_error(state, group_file);
  }
  {
    auto grouped = text_file::open(state.dos, group_file, "r");
    replace_or_stop(state, state.log_path.view(), [&](const line_sink& target) {
      if (grouped) regroup_pass(state, *grouped, target);
    });
  }
  delete_file(state.dos, group_file);
}

}  // namespace

void sort_scanned_log(run_state& state) {
  std::string found;
  search_path(state.dos, "SORT.EXE", "PATH", found);
  state.dos.out().write("\n\nSorting Krondell.001 ....\n");
  if (found.empty()) {
    sort_without_filter(state);
  } else {
    sort_with_filter(state);
  }
}

}  // namespace krondell
