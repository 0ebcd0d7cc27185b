#include "logged_files.h"

#include <unordered_map>

#include "dos_probes.h"

namespace krondell {
namespace {

// Looked up by a piece of each line, without copying it.
struct text_hash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
};
using dirs_by_text_map = std::unordered_map<std::string, std::vector<std::size_t>, text_hash, std::equal_to<>>;

// The directories a line belongs to: its text up to the last backslash.
const std::vector<std::size_t>* dirs_of(const dirs_by_text_map& dirs_by_text, std::string_view line) {
  const std::size_t separator = line.rfind('\\');
  if (separator == std::string_view::npos || separator + 1 >= line.size()) return nullptr;
  if (line.find('/', separator + 1) != std::string_view::npos) return nullptr;
  const auto found = dirs_by_text.find(line.substr(0, separator));
  return found == dirs_by_text.end() ? nullptr : &found->second;
}

}  // namespace

logged_files::logged_files(const dir_table& dirs, const line_source& lines, const unchanged_dirs& unasked)
    : runs_(dirs.size()) {
  dirs_by_text_map dirs_by_text;
  for (std::size_t index = 0; index < dirs.size(); ++index) {
    dirs_by_text[dirs[index]].push_back(index);
    dir_texts_.push_back(dirs[index]);
  }
  enum class run_phase { not_begun, open, ended };
  std::vector<run_phase> phase_of(dirs.size(), run_phase::not_begun);
  const std::vector<std::size_t>* open_run = nullptr;
  lines([&](std::string_view piece) {
    const std::string_view line = without_newline(piece);
    const std::vector<std::size_t>* line_dirs = dirs_of(dirs_by_text, line);
    if (open_run != nullptr && open_run != line_dirs) {
      for (const std::size_t index : *open_run) phase_of[index] = run_phase::ended;
      open_run = nullptr;
    }
    if (line_dirs == nullptr) return;
    for (const std::size_t index : *line_dirs) {
      if (phase_of[index] == run_phase::ended) continue;
      phase_of[index] = run_phase::open;
      // The directory part is the same for the whole run: keep the names.
      if (index >= unasked.size() || !unasked[index]) runs_[index].emplace(line.substr(line.rfind('\\') + 1));
      open_run = line_dirs;
    }
  });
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
