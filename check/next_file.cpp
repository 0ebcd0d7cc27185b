#include "next_file.h"

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "file_check.h"
#include "probes.h"
#include "retry_list.h"
#include "scanned_log.h"
#include "tools.h"

namespace krondell {
namespace {

// For each directory, the lines of its first unbroken run in the log: the
// only lines a search for one of its files looks at. Read in one pass.
class logged_files {
public:
  logged_files(run_state& state, text_file& log) : runs_(state.dir_count) {
    std::unordered_map<std::string, std::vector<std::size_t>> dirs_by_text;
    for (std::size_t index = 0; index < state.dir_count; ++index)
      dirs_by_text[std::string(state.dir_table[index].view())].push_back(index);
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
        runs_[index].emplace(line.view());
        open_run = dirs;
      }
    }
  }

  bool logged(std::size_t dir_index, std::string_view candidate) const {
    return runs_[dir_index].count(std::string(candidate)) != 0;
  }

private:
  // The directories a line belongs to: its text up to the last backslash.
  static const std::vector<std::size_t>* dirs_of(
      const std::unordered_map<std::string, std::vector<std::size_t>>& dirs_by_text, std::string_view line) {
    const std::size_t separator = line.rfind('\\');
    if (separator == std::string_view::npos || separator + 1 >= line.size()) return nullptr;
    if (line.find('/', separator + 1) != std::string_view::npos) return nullptr;
    const auto found = dirs_by_text.find(std::string(line.substr(0, separator)));
    return found == dirs_by_text.end() ? nullptr : &found->second;
  }

  std::vector<std::unordered_set<std::string>> runs_;
};

struct deferred_candidate {
  std::size_t order = SIZE_MAX;  // position in the retry list
  std::string path;
  FileKind kind = FileKind::none;
};

}  // namespace

bool dir_pattern(run_state& state, std::size_t index) {
  return state.work_path.assign(state.dir_table[index].view()) && append_checked(state, state.work_path, "\\*.*");
}

void find_next_file(run_state& state) {
  state.scanned_log = text_file::open(state.dos, state.log_path.view(), "a+");
  if (!state.scanned_log) stop_on_write_error(state, state.log_path.view());
  const logged_files log_index(state, *state.scanned_log);
  std::unordered_map<std::string, std::size_t> retry_order;
  const std::vector<std::string> retry = load_retry_list(state);
  for (std::size_t i = 0; i < retry.size(); ++i) retry_order.emplace(retry[i], i);

  deferred_candidate deferred;
  for (std::size_t index = 0; index < state.dir_count; ++index) {
    if (!dir_pattern(state, index) || probe_file(state, state.work_path.view()) == 0) continue;
    do {
      if (!take_found_name(state, state.work_path)) break;
      const std::string_view candidate = state.work_path.view();
      if (!log_index.logged(index, candidate)) {
        const FileKind kind = file_kind(state, candidate);
        if (kind != FileKind::none) {
          const auto listed = retry_order.find(std::string(candidate));
          if (listed == retry_order.end()) {
            state.scanned_log->seek_end();
            check_file(state, state.work_path.view(), kind);
            return;
          }
          if (listed->second < deferred.order) deferred = {listed->second, std::string(candidate), kind};
        }
      }
      if (!dir_pattern(state, index)) break;
    } while (find_next(state.dos, state.find_record) == 0);
  }
  if (!deferred.path.empty() && state.work_path.assign(deferred.path)) {
    state.scanned_log->seek_end();
    check_file(state, state.work_path.view(), deferred.kind);
    return;
  }
  state.scanned_log->close();
  state.scanned_log.reset();
  state.dos.out().write("No Compressed files found to scan\n");
}

}  // namespace krondell
