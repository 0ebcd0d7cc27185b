#include "support/temp_folder.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <stdexcept>

#include "support/host_files.h"

namespace krondell::test {

namespace fs = std::filesystem;

std::string make_temp_folder(std::string_view tag) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" + std::string(tag) + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed: " + pattern);
  char resolved[PATH_MAX];
  return realpath(pattern.c_str(), resolved) != nullptr ? std::string(resolved) : pattern;
}

void remove_host_tree(const std::string& path) {
  std::error_code error;
  chmod(path.c_str(), 0755);
  // Folders a test made unreadable must be opened again to be removed.
  for (auto it = fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_directory(error) && !it->is_symlink(error)) chmod(it->path().c_str(), 0755);
  }
  fs::remove_all(path, error);
}

temp_folder::temp_folder(std::string_view tag) : root_(make_temp_folder(tag)), path_(root_) {}

temp_folder::~temp_folder() { remove_host_tree(root_); }

std::string temp_folder::path(std::string_view relative) const {
  if (relative.empty()) return root_;
  return root_ + "/" + std::string(relative);
}

std::string temp_folder::put(std::string_view relative, std::string_view content) const {
  const std::string full = path(relative);
  write_host_file(full, content);
  return full;
}

fs::path temp_folder::write(std::string_view relative, std::string_view content) const {
  return put(relative, content);
}

std::string temp_folder::mkdir(std::string_view relative) const {
  const std::string full = path(relative);
  fs::create_directories(full);
  return full;
}

}  // namespace krondell::test
