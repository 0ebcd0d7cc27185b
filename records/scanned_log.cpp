#include "scanned_log.h"

#include "dir_search.h"

#include <unordered_map>
#include <unordered_set>

#include "dos_paths.h"
#include "dos_probes.h"
#include "dos_system.h"
#include "fixed_string.h"
#include "text_file.h"

namespace krondell {
namespace {

constexpr std::string_view prune_temp = "KRONDELL.TMP";

run_stop write_failed(std::string_view path) { return stop_for(stop_reason::write_failed, std::string(path)); }

// The lines that name a file still there, upper-cased, each on a line.
// Each line that names a file still there, upper-cased, handed to `keep`.
// Lines in a directory of `unchanged` are handed on without a look.
void for_each_present_file(dos_system& dos, const line_source& lines, const text_sink& keep,
                           const std::unordered_set<std::string_view>& unchanged = {}) {
  file_prober prober(dos);
  std::string kept;
  lines([&](std::string_view piece) {
    const std::string_view line = without_newline(piece);
    const std::size_t separator = line.rfind('\\');
    const bool seen_there = separator != std::string_view::npos && unchanged.count(line.substr(0, separator)) != 0;
    if (!seen_there && !prober.present(line)) return;
    kept = dos_upper_text(line);
    kept += '\n';
    keep(kept);
  });
}

// Whether each line names a file still there (those in `unchanged` taken
// as read). A blank line is no file: it is the gap the log keeps between
// its folders' groups.
bool every_line_present(dos_system& dos, const line_source& lines,
                        const std::unordered_set<std::string_view>& unchanged) {
  file_prober prober(dos);
  bool all_there = true;
  lines([&](std::string_view piece) {
    if (!all_there) return;
    const std::string_view line = without_newline(piece);
    if (line.empty()) return;
    const std::size_t separator = line.rfind('\\');
    if (separator != std::string_view::npos && unchanged.count(line.substr(0, separator)) != 0) return;
    all_there = prober.present(line);
  });
  return all_there;
}

}  // namespace

void for_each_piece(std::string_view text, const text_sink& visit) {
  std::size_t at = 0;
  std::string piece;
  while (next_piece(text, at, piece)) visit(piece);
}

log_lines pieces_of(std::string_view text) {
  log_lines lines;
  for_each_piece(text, [&lines](std::string_view piece) { lines.emplace_back(piece); });
  return lines;
}

void regrouper::add(std::string_view line) {
  const std::string_view dir = index_ < dirs_.size() ? std::string_view(dirs_[index_]) : std::string_view();
  if (!in_directory(line, dir)) {
    sink_("\n");
    ++index_;
  }
  sink_(line);
}

line_source lines_of_text(std::string_view text) {
  return [text](const text_sink& visit) { for_each_piece(text, visit); };
}

std::string regroup(std::string_view text, const dir_table& dirs) {
  std::string grouped;
  regrouper group(dirs, [&grouped](std::string_view part) { grouped += part; });
  for_each_piece(text, [&group](std::string_view line) { group.add(line); });
  return grouped;
}

std::vector<log_lines> group_by_directory(const line_source& lines, const dir_table& dirs) {
  std::vector<log_lines> groups(dirs.size());
  std::unordered_map<std::string_view, std::size_t> group_of_dir;
  for (std::size_t index = 0; index < dirs.size(); ++index) group_of_dir.emplace(dirs[index], index);
  lines([&](std::string_view piece) {
    std::string_view line = piece;
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    const std::size_t separator = line.rfind('\\');
    if (separator == std::string_view::npos) return;
    const auto group = group_of_dir.find(line.substr(0, separator));
    if (group != group_of_dir.end() && in_directory(line, group->first)) groups[group->second].emplace_back(piece);
  });
  return groups;
}

step_status replace_file_with(dos_system& dos, std::string_view path,
                              const std::function<step_status(const text_sink&)>& produce) {
  auto replacement = file_replacement::begin(dos, path);
  if (!replacement) return write_failed(path);
  if (step_status failed = produce([&replacement](std::string_view text) { replacement->write(text); }))
    return failed;
  if (replacement->commit() == file_replacement::outcome::failed) return write_failed(path);
  return {};
}

step_status replace_file(dos_system& dos, std::string_view path, std::string_view text) {
  return replace_file_with(dos, path, [text](const text_sink& sink) {
    sink(text);
    return step_status();
  });
}

bool scanned_log::exists(dos_system& dos) const { return probe_file(dos, path_).found; }

line_source scanned_log::lines(dos_system& dos) const {
  return [&dos, this](const text_sink& visit) {
    auto file = text_file::open(dos, path_, "r");
    if (!file) return;
    path_buffer piece;
    watched_text_reader reader(formers_);
    while (file->read_line(piece.data(), path_size - 1)) {
      if (formers_.empty()) visit(piece.view());
      else visit(reader.line(piece.view()));
    }
  };
}

step_status scanned_log::open_for_check(dos_system& dos, std::string_view mode) const {
  auto file = text_file::open(dos, path_, mode);
  if (!file) return write_failed(path_);
  file->close();
  return {};
}

step_status scanned_log::prune(dos_system& dos, const unchanged_dirs& unchanged) const {
  std::unordered_set<std::string_view> unchanged_texts;
  for (std::size_t index = 0; index < unchanged.size() && index < watched_; ++index)
    if (unchanged[index]) unchanged_texts.insert(dirs_[index]);
  // The log as the last pass left it, with every line still a file there:
  // the pass would write it again as it is.
  if (!unchanged.empty() && every_line_present(dos, lines(dos), unchanged_texts)) return {};
  // The kept lines also go to the temporary file: a full disk shows there
  // before the log is touched.
  auto temp = text_file::open(dos, prune_temp, "w");
  if (!temp) return write_failed(prune_temp);
  const step_status replaced = replace_file_with(dos, path_, [&](const text_sink& target) -> step_status {
    regrouper group(dirs_, target);
    const auto keep = [&](std::string_view line) {
      temp->write(line);
      // A kept line is one piece as a rule: a line as long as a read takes at most.
      if (line.size() <= path_size - 2 && line.find('\0') == std::string_view::npos) {
        group.add(line);
        return;
      }
      for_each_piece(line, [&group](std::string_view piece) { group.add(piece); });
    };
    for_each_present_file(dos, lines(dos), keep, unchanged_texts);
    if (temp->close()) return {};
    delete_file(dos, prune_temp);
    return write_failed(prune_temp);
  });
  if (replaced) return replaced;
  delete_file(dos, prune_temp);
  return {};
}

step_status scanned_log::record(dos_system& dos, std::string_view upload) const {
  auto log = text_file::open(dos, path_, "a");
  if (!log) return write_failed(path_);
  log->write(upload);
  log->write("\n");
  if (!log->close()) return write_failed(path_);
  return {};
}

step_status scanned_log::record_durably(dos_system& dos, std::string_view upload) const {
  auto log = text_file::open(dos, path_, "a");
  if (!log) return write_failed(path_);
  log->write(upload);
  log->write("\n");
  if (!log->close_durably()) return write_failed(path_);
  return {};
}

step_status scanned_log::forget(dos_system& dos, std::string_view upload) const {
  const std::string wanted = dos_upper_text(upload);
  bool listed = false;
  lines(dos)([&](std::string_view piece) { listed = listed || dos_upper_text(without_newline(piece)) == wanted; });
  if (!listed) return {};
  return replace_file_with(dos, path_, [&](const text_sink& target) -> step_status {
    lines(dos)([&](std::string_view piece) {
      if (dos_upper_text(without_newline(piece)) != wanted) target(piece);
    });
    return {};
  });
}

step_status prune_path_list(dos_system& dos, std::string_view path) {
  if (!file_exists(dos, path)) return {};
  auto source = text_file::open(dos, path, "r");
  if (!source) return {};
  std::string kept;
  const std::string listed = read_rest(*source);
  source->close();
  for_each_present_file(dos, lines_of_text(listed), [&kept](std::string_view line) { kept += line; });
  source->close();
  return replace_file(dos, path, kept);
}

}  // namespace krondell
