#include "logged_files.h"

#include <unordered_map>

namespace krondell {
namespace {

using dirs_by_text_map = std::unordered_map<std::string, std::vector<std::size_t>>;

// The directories a line belongs to: its text up to the last backslash.
const std::vector<std::size_t>* dirs_of(const dirs_by_text_map& dirs_by_text, std::string_view line) {
  const std::size_t separator = line.rfind('\\');
  if (separator == std::string_view::npos || separator + 1 >= line.size()) return nullptr;
  if (line.find('/', separator + 1) != std::string_view::npos) return nullptr;
  const auto found = dirs_by_text.find(std::string(line.substr(0, separator)));
  return found == dirs_by_text.end() ? nullptr : &found->second;
}

}  // namespace

logged_files::logged_files(const run_state& state, text_file& log) : runs_(state.dir_count) {
  dirs_by_text_map dirs_by_text;
  for (std::size_t index = 0; index < state.dir_count; ++index) {
    dirs_by_text[std::string(state.dir_table[index].view())].push_back(index);
    dir_texts_.emplace_back(state.dir_table[index].view());
  }
  std::vector<int> run_state_of(state.dir_count, 0);  // 0 not begun, 1 in its run, 2 ended
  const std::vector<std::size_t>* open_run = nullptr;
  path_buffer line;
  log.rewind();
  while (log.read_line(line.data(), path_size - 1)) {
    line.cut_at('\n');
    const std::vector<std::size_t>* dirs = dirs_of(dirs_by_text, line.view());
    if (open_run != nullptr && open_run != dirs) {
      for (const std::size_t index : *open_run) run_state_of[index] = 2;
      open_run = nullptr;
    }
    if (dirs == nullptr) continue;
    for (const std::size_t index : *dirs) {
      if (run_state_of[index] == 2) continue;
      run_state_of[index] = 1;
      // The directory part is the same for the whole run: keep the names.
      runs_[index].emplace(line.view().substr(line.view().rfind('\\') + 1));
      open_run = dirs;
    }
  }
}

bool logged_files::logged(std::size_t dir_index, std::string_view candidate) const {
  if (dir_index >= runs_.size()) return false;
  const std::string& dir = dir_texts_[dir_index];
  if (candidate.size() <= dir.size() || candidate.substr(0, dir.size()) != dir || candidate[dir.size()] != '\\')
    return false;
  const std::string_view name = candidate.substr(dir.size() + 1);
  if (name.find_first_of("\\/") != std::string_view::npos) return false;
  return runs_[dir_index].count(std::string(name)) != 0;
}

}  // namespace krondell
