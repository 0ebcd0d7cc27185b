#include "log_sort.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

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

// The log's lines, each in the group of the directory it belongs to, read
// in one pass. A directory listed twice gets its lines once, in its first
// group, so no sort ever doubles a line.
std::vector<std::vector<std::string>> group_log_lines(run_state& state) {
  const std::size_t dirs = sort_dir_count(state);
  std::vector<std::vector<std::string>> groups(dirs);
  std::unordered_map<std::string_view, std::size_t> group_of_dir;
  for (std::size_t index = 0; index < dirs; ++index) group_of_dir.emplace(state.dir_table[index].view(), index);
  auto log = text_file::open(state.dos, state.log_path.view(), "r");
  if (!log) return groups;
  path_buffer line;
  while (log->read_line(line.data(), path_size - 1)) {
    std::string_view text = line.view();
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    const std::size_t separator = text.rfind('\\');
    if (separator == std::string_view::npos) continue;
    const auto group = group_of_dir.find(text.substr(0, separator));
    if (group != group_of_dir.end() && in_directory(text, group->first)) groups[group->second].emplace_back(line.view());
  }
  log->close();
  return groups;
}

void write_group(run_state& state, const std::vector<std::string>& lines) {
  auto group = text_file::open(state.dos, group_file, "w+");
  if (!group) stop_on_write_error(state, group_file);
  for (const auto& line : lines) group->write(line);
  if (!group->close()) stop_on_write_error(state, group_file);
}

std::vector<std::string> read_lines(run_state& state, std::string_view path) {
  std::vector<std::string> lines;
  auto file = text_file::open(state.dos, path, "r");
  if (!file) return lines;
  path_buffer line;
  while (file->read_line(line.data(), path_size - 1)) lines.emplace_back(line.view());
  return lines;
}

// Sorts one group into the collected file. Unless the filter's output holds
// exactly the group's lines (it may be missing, cut short by a full disk, or
// left from an earlier group) the group goes in unsorted: no line is ever
// lost or doubled.
void sort_group_into(run_state& state, const std::vector<std::string>& lines, text_file& collected) {
  delete_file(state.dos, sorted_file);
  run_command(state.dos, "SORT < TOSK.TMP > TOSK2.TMP");
  std::vector<std::string> sorted = read_lines(state, sorted_file);
  std::vector<std::string> expected = lines;
  std::vector<std::string> got = sorted;
  std::sort(expected.begin(), expected.end());
  std::sort(got.begin(), got.end());
  for (const auto& line : got == expected ? sorted : lines) collected.write(line);
}

void sort_with_filter(run_state& state) {
  const auto groups = group_log_lines(state);
  auto collected = text_file::open(state.dos, collected_file, "w+");
  if (!collected) stop_on_write_error(state, collected_file);
  for (const auto& lines : groups) {
    write_group(state, lines);
    sort_group_into(state, lines, *collected);
  }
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
    const auto groups = group_log_lines(state);
    auto grouped = text_file::open(state.dos, group_file, "w");
    if (!grouped) stop_on_write_error(state, group_file);
    for (const auto& lines : groups) {
      for (const auto& line : lines) {
        grouped->write(line.back() == '\n' ? std::string_view(line).substr(0, line.size() - 1) : line);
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
