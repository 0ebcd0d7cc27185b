#include "scanned_log.h"

#include "dos_paths.h"
#include "probes.h"

namespace krondell {
namespace {

constexpr std::string_view prune_temp = "KRONDELL.TMP";

std::string_view without_newline(std::string_view line) {
  const std::size_t newline = line.find('\n');
  return newline == std::string_view::npos ? line : line.substr(0, newline);
}

// The lines of `path` that name a file still there, upper-cased.
void copy_present_files(run_state& state, text_file& source, text_file& target) {
  path_buffer line;
  while (source.read_line(line.data(), path_size - 1)) {
    line.cut_at('\n');
    if (probe_file(state, line.view()) == 0) continue;
    upper_case_in_place(line.data());
    target.write(line.view());
    target.write("\n");
  }
}

}  // namespace

bool contains(std::string_view haystack, std::string_view needle) {
  return !needle.empty() && haystack.find(needle) != std::string_view::npos;
}

bool in_directory(std::string_view line, std::string_view dir) {
  line = without_newline(line);
  if (dir.empty() || line.size() <= dir.size() + 1) return false;
  if (line.substr(0, dir.size()) != dir || line[dir.size()] != '\\') return false;
  return line.find_first_of("\\/", dir.size() + 1) == std::string_view::npos;
}

void regroup_pass(run_state& state, text_file& source, const line_sink& target) {
  std::size_t index = 0;
  path_buffer line;
  while (source.read_line(line.data(), path_size - 1)) {
    const std::string_view dir = index < dir_slots ? state.dir_table[index].view() : std::string_view();
    if (!in_directory(line.view(), dir)) {
      target("\n");
      ++index;
    }
    target(line.view());
  }
}

void replace_or_stop(run_state& state, std::string_view path, const std::function<void(const line_sink&)>& produce) {
  auto replacement = file_replacement::begin(state.dos, path);
  if (!replacement) stop_on_write_error(state, path);
  produce([&replacement](std::string_view text) { replacement->write(text); });
  if (replacement->commit() == file_replacement::outcome::failed) stop_on_write_error(state, path);
}

void prune_scanned_log(run_state& state) {
  {
    auto log = text_file::open(state.dos, state.log_path.view(), "r");
    auto temp = text_file::open(state.dos, prune_temp, "w");
    if (!temp) stop_on_write_error(state, prune_temp);
    if (log) copy_present_files(state, *log, *temp);
    if (!temp->close()) {
      delete_file(state.dos, prune_temp);
      stop_on_write_error(state, prune_temp);
    }
  }
  {
    auto temp = text_file::open(state.dos, prune_temp, "r");
    replace_or_stop(state, state.log_path.view(), [&](const line_sink& target) {
      if (temp) regroup_pass(state, *temp, target);
    });
  }
  delete_file(state.dos, prune_temp);
}

void prune_path_list(run_state& state, std::string_view path) {
  if (!file_exists(state.dos, path)) return;
  auto source = text_file::open(state.dos, path, "r");
  if (!source) return;
  replace_or_stop(state, path, [&](const line_sink& target) {
    path_buffer line;
    while (source->read_line(line.data(), path_size - 1)) {
      line.cut_at('\n');
      if (probe_file(state, line.view()) == 0) continue;
      upper_case_in_place(line.data());
      target(line.view());
      target("\n");
    }
  });
}

}  // namespace krondell
