#include "scanned_log.h"

#include <unordered_map>

#include "dos_paths.h"
#include "dos_probes.h"
#include "dos_system.h"
#include "text_file.h"

namespace krondell {
namespace {

constexpr std::string_view prune_temp = "KRONDELL.TMP";

run_stop write_failed(std::string_view path) { return stop_for(stop_reason::write_failed, std::string(path)); }

// The lines that name a file still there, upper-cased, each on a line.
std::string present_files(dos_system& dos, std::string_view text) {
  std::string kept;
  for_each_piece(text, [&](std::string_view piece) {
    const std::string_view line = without_newline(piece);
    if (!probe_file(dos, line).found) return;
    kept += dos_upper_text(line);
    kept += "\n";
  });
  return kept;
}

// The pruned lines go through the temporary file first: a full disk shows
// there, before the log is touched.
step_status write_prune_temp(dos_system& dos, std::string_view text) {
  auto temp = text_file::open(dos, prune_temp, "w");
  if (!temp) return write_failed(prune_temp);
  temp->write(text);
  if (!temp->close()) {
    delete_file(dos, prune_temp);
    return write_failed(prune_temp);
  }
  return {};
}

}  // namespace

void for_each_piece(std::string_view text, const std::function<void(std::string_view)>& visit) {
  std::size_t at = 0;
  std::string piece;
  while (next_piece(text, at, piece)) visit(piece);
}

log_lines pieces_of(std::string_view text) {
  log_lines lines;
  for_each_piece(text, [&lines](std::string_view piece) { lines.emplace_back(piece); });
  return lines;
}

std::string regroup(std::string_view text, const dir_table& dirs) {
  std::string grouped;
  grouped.reserve(text.size() + dirs.size() + 1);
  std::size_t index = 0;
  for_each_piece(text, [&](std::string_view line) {
    const std::string_view dir = index < dirs.size() ? std::string_view(dirs[index]) : std::string_view();
    if (!in_directory(line, dir)) {
      grouped += "\n";
      ++index;
    }
    grouped += line;
  });
  return grouped;
}

std::vector<log_lines> group_by_directory(std::string_view text, const dir_table& dirs) {
  std::vector<log_lines> groups(dirs.size());
  std::unordered_map<std::string_view, std::size_t> group_of_dir;
  for (std::size_t index = 0; index < dirs.size(); ++index) group_of_dir.emplace(dirs[index], index);
  for_each_piece(text, [&](std::string_view piece) {
    std::string_view line = piece;
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    const std::size_t separator = line.rfind('\\');
    if (separator == std::string_view::npos) return;
    const auto group = group_of_dir.find(line.substr(0, separator));
    if (group != group_of_dir.end() && in_directory(line, group->first)) groups[group->second].emplace_back(piece);
  });
  return groups;
}

step_status replace_file(dos_system& dos, std::string_view path, std::string_view text) {
  auto replacement = file_replacement::begin(dos, path);
  if (!replacement) return write_failed(path);
  replacement->write(text);
  if (replacement->commit() == file_replacement::outcome::failed) return write_failed(path);
  return {};
}

bool scanned_log::exists(dos_system& dos) const { return probe_file(dos, path_).found; }

std::string scanned_log::load(dos_system& dos) const {
  auto file = text_file::open(dos, path_, "r");
  return file ? read_rest(*file) : std::string();
}

step_status scanned_log::open_for_check(dos_system& dos, std::string_view mode) const {
  auto file = text_file::open(dos, path_, mode);
  if (!file) return write_failed(path_);
  file->close();
  return {};
}

step_status scanned_log::prune(dos_system& dos) const {
  const std::string kept = present_files(dos, load(dos));
  if (step_status failed = write_prune_temp(dos, kept)) return failed;
  if (step_status failed = replace_file(dos, path_, regroup(kept, dirs_))) return failed;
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

step_status prune_path_list(dos_system& dos, std::string_view path) {
  if (!file_exists(dos, path)) return {};
  auto source = text_file::open(dos, path, "r");
  if (!source) return {};
  const std::string kept = present_files(dos, read_rest(*source));
  source->close();
  return replace_file(dos, path, kept);
}

}  // namespace krondell
