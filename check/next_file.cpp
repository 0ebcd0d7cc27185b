#include "next_file.h"

#include <string>
#include <unordered_map>
#include <vector>

#include "file_check.h"
#include "logged_files.h"
#include "probes.h"
#include "retry_list.h"
#include "scanned_log.h"
#include "tools.h"

namespace krondell {
namespace {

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
