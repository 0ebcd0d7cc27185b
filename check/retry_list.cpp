#include "retry_list.h"

#include "dos_probes.h"
#include "scanned_log.h"
#include "text_file.h"

namespace krondell {

retry_list::retry_list(std::string_view scanned_dir) {
  std::string path(scanned_dir);
  if (append_limited(path, "\\KRONDELL.ERR")) path_ = std::move(path);
}

std::vector<std::string> retry_list::load(dos_system& dos) const {
  std::vector<std::string> paths;
  if (!path_) return paths;
  auto file = text_file::open(dos, *path_, "r");
  if (!file) return paths;
  for (const std::string& piece : read_pieces(*file)) {
    const std::string_view line = without_newline(piece);
    if (!line.empty()) paths.emplace_back(line);
  }
  return paths;
}

step_status retry_list::rewrite(dos_system& dos, const std::vector<std::string>& paths) const {
  if (!path_) return {};
  std::string text;
  for (const std::string& path : paths) text += path + "\n";
  return replace_file(dos, *path_, text);
}

step_status retry_list::remember(dos_system& dos, std::string_view upload) const {
  const std::vector<std::string> listed = load(dos);
  std::vector<std::string> paths;
  for (const std::string& path : listed)
    if (path != upload) paths.push_back(path);
  paths.emplace_back(upload);
  return paths == listed ? step_status() : rewrite(dos, paths);
}

step_status retry_list::forget(dos_system& dos, std::string_view upload) const {
  const std::vector<std::string> paths = load(dos);
  std::vector<std::string> kept;
  for (const std::string& listed : paths)
    if (listed != upload) kept.push_back(listed);
  return kept.size() == paths.size() ? step_status() : rewrite(dos, kept);
}

step_status retry_list::prune(dos_system& dos) const { return path_ ? prune_path_list(dos, *path_) : step_status(); }

}  // namespace krondell
