#include "retry_list.h"

#include "dos_paths.h"
#include "scanned_log.h"

namespace krondell {
namespace {

void rewrite(run_state& state, const std::vector<std::string>& paths) {
  path_buffer list;
  if (!retry_list_path(state, list)) return;
  replace_or_stop(state, list.view(), [&](const line_sink& target) {
    for (const auto& path : paths) {
      target(path);
      target("\n");
    }
  });
}

}  // namespace

bool retry_list_path(const run_state& state, path_buffer& path) {
  return path.assign(state.scanned_dir.view()) && path.append("\\KRONDELL.ERR");
}

std::vector<std::string> load_retry_list(run_state& state) {
  std::vector<std::string> paths;
  path_buffer list;
  if (!retry_list_path(state, list)) return paths;
  auto file = text_file::open(state.dos, list.view(), "r");
  if (!file) return paths;
  path_buffer line;
  while (file->read_line(line.data(), path_size - 1)) {
    line.cut_at('\n');
    if (!line.empty()) paths.emplace_back(line.view());
  }
  return paths;
}

void remember_incomplete(run_state& state, std::string_view path) {
  std::vector<std::string> paths = load_retry_list(state);
  for (const auto& listed : paths)
    if (listed == path) return;
  paths.emplace_back(path);
  rewrite(state, paths);
}

void forget_incomplete(run_state& state, std::string_view path) {
  std::vector<std::string> paths = load_retry_list(state);
  std::vector<std::string> kept;
  for (auto& listed : paths)
    if (listed != path) kept.push_back(std::move(listed));
  if (kept.size() != paths.size()) rewrite(state, kept);
}

void prune_retry_list(run_state& state) {
  path_buffer list;
  if (retry_list_path(state, list)) prune_path_list(state, list.view());
}

}  // namespace krondell
