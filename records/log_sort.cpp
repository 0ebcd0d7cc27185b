// Sorting the checked-files log, group by group, with the sort filter.
#include <algorithm>

#include "dos_collation.h"
#include "dos_paths.h"
#include "dos_probes.h"
#include "dos_system.h"
#include "scanned_log.h"
#include "text_file.h"
#include "tool_runner.h"

namespace krondell {
namespace {

constexpr std::string_view group_file = "TOSK.TMP";
constexpr std::string_view sorted_file = "TOSK2.TMP";
constexpr std::string_view collected_file = "TOSK3.TMP";

run_stop write_failed(std::string_view path) { return stop_for(stop_reason::write_failed, std::string(path)); }

step_status write_whole(dos_system& dos, std::string_view path, std::string_view mode, std::string_view text) {
  auto file = text_file::open(dos, path, mode);
  if (!file) return write_failed(path);
  file->write(text);
  if (!file->close()) return write_failed(path);
  return {};
}

std::string_view without_trailing_newline(std::string_view line) {
  return !line.empty() && line.back() == '\n' ? line.substr(0, line.size() - 1) : line;
}

std::string joined(const log_lines& lines) {
  std::string text;
  for (const std::string& line : lines) text += line;
  return text;
}

log_lines read_lines(dos_system& dos, std::string_view path) {
  auto file = text_file::open(dos, path, "r");
  return file ? read_pieces(*file) : log_lines();
}

// What the filter made of one group: its output when that holds exactly
// the group's lines (it may be missing, cut short by a full disk, or left
// from an earlier group), else the group unsorted. No line is ever lost or
// doubled.
// Replaces the log with the collected groups, regrouped as they are read.
step_status replace_regrouped(dos_system& dos, const scanned_log& log, std::string_view collected) {
  return replace_file_with(dos, log.path(), [&](const text_sink& target) {
    regrouper group(log.dirs(), target);
    for_each_piece(collected, [&group](std::string_view line) { group.add(line); });
    return step_status();
  });
}

const log_lines& sorted_or_as_is(const log_lines& lines, const log_lines& sorted) {
  log_lines expected = lines;
  log_lines got = sorted;
  std::sort(expected.begin(), expected.end());
  std::sort(got.begin(), got.end());
  return got == expected ? sorted : lines;
}

// Whether the filter would give the group back as it stands: every line
// whole (a piece cut from a longer line would join its neighbour in the
// filter) and no line before one it collates after. The filter's sort keeps
// the order of equal keys.
bool in_filter_order(const log_lines& lines) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].empty() || lines[i].back() != '\n') return false;
    if (i > 0 && dos_collates_before(without_trailing_newline(lines[i]), without_trailing_newline(lines[i - 1])))
      return false;
  }
  return true;
}

step_result<std::string> sort_group(dos_system& dos, tool_runner& tools, const log_lines& lines) {
  if (step_status failed = write_whole(dos, group_file, "w+", joined(lines))) return *failed;
  delete_file(dos, sorted_file);
  tools.run_command_line("SORT < TOSK.TMP > TOSK2.TMP");
  const log_lines sorted = read_lines(dos, sorted_file);
  return joined(sorted_or_as_is(lines, sorted));
}

step_status sort_with_filter(dos_system& dos, tool_runner& tools, const scanned_log& log,
                             scanned_log::filter_use use) {
  const auto groups = group_by_directory(log.lines(dos), log.dirs());
  // The groups are collected in a file of their own, so a full disk shows
  // before the log is replaced.
  auto collected = text_file::open(dos, collected_file, "w+");
  if (!collected) return write_failed(collected_file);
  std::string text;
  for (std::size_t index = 0; index < groups.size(); ++index) {
    const log_lines& lines = groups[index];
    if (index >= log.watched() || (use == scanned_log::filter_use::where_order_broke && in_filter_order(lines))) {
      // Past the watched directories, or in order already: as they stand.
      collected->write(joined(lines));
      text += joined(lines);
      continue;
    }
    step_result<std::string> sorted = sort_group(dos, tools, lines);
    if (!sorted.ok()) return sorted.stop();
    collected->write(sorted.value());
    text += sorted.value();
  }
  collected->rewind();
  if (collected->write_failed()) return write_failed(collected_file);
  if (step_status failed = replace_regrouped(dos, log, text)) return failed;
  collected->close();
  delete_file(dos, group_file);
  delete_file(dos, sorted_file);
  delete_file(dos, collected_file);
  return {};
}

step_status sort_without_filter(dos_system& dos, const scanned_log& log) {
  std::string grouped;
  for (const log_lines& lines : group_by_directory(log.lines(dos), log.dirs())) {
    for (const std::string& line : lines) {
      grouped += without_trailing_newline(line);
      grouped += "\n";
    }
  }
  if (step_status failed = write_whole(dos, group_file, "w", grouped)) return failed;
  if (step_status failed = replace_regrouped(dos, log, grouped)) return failed;
  delete_file(dos, group_file);
  return {};
}

}  // namespace

step_status scanned_log::sort(dos_system& dos, tool_runner& tools, filter_use use) const {
  const std::string filter = tools.find_program("SORT.EXE");
  dos.out().write("\n\nSorting Krondell.001 ....\n");
  return filter.empty() ? sort_without_filter(dos, *this) : sort_with_filter(dos, tools, *this, use);
}

}  // namespace krondell
