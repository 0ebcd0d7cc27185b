#include "platform_test_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace krondell::test {

namespace fs = std::filesystem;

temp_tree::temp_tree() {
  char pattern[] = "/tmp/krondell-ptest-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  // The current folder comes back resolved; so must the root.
  char resolved[PATH_MAX];
  root_ = realpath(pattern, resolved) != nullptr ? resolved : pattern;
}

temp_tree::~temp_tree() {
  std::error_code error;
  // Folders a test made unreadable must be opened again to be removed.
  for (auto it = fs::recursive_directory_iterator(root_, fs::directory_options::skip_permission_denied, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_directory(error) && !it->is_symlink(error)) chmod(it->path().c_str(), 0755);
  }
  fs::remove_all(root_, error);
}

std::string temp_tree::path(std::string_view relative) const {
  if (relative.empty()) return root_;
  return root_ + "/" + std::string(relative);
}

std::string temp_tree::put(std::string_view relative, std::string_view bytes) const {
  const std::string full = path(relative);
  fs::create_directories(fs::path(full).parent_path());
  write_host_file(full, bytes);
  return full;
}

std::string temp_tree::mkdir(std::string_view relative) const {
  const std::string full = path(relative);
  fs::create_directories(full);
  return full;
}

scoped_environment::scoped_environment() {
  char buffer[PATH_MAX];
  if (getcwd(buffer, sizeof buffer) != nullptr) old_folder_ = buffer;
}

scoped_environment::~scoped_environment() {
  for (const auto& [name, value] : saved_) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
  if (!old_folder_.empty()) (void)!::chdir(old_folder_.c_str());
}

void scoped_environment::remember(const char* name) {
  if (saved_.count(name) != 0) return;
  const char* value = std::getenv(name);
  saved_[name] = value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

void scoped_environment::set(const char* name, const std::string& value) {
  remember(name);
  setenv(name, value.c_str(), 1);
}

void scoped_environment::unset(const char* name) {
  remember(name);
  unsetenv(name);
}

void scoped_environment::chdir(const std::string& folder) {
  if (::chdir(folder.c_str()) != 0) throw std::runtime_error("chdir failed: " + folder);
}

std::string read_host_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_host_file(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

void write_script(const std::string& path, std::string_view body) {
  write_host_file(path, "#!/bin/sh\n" + std::string(body));
  chmod(path.c_str(), 0755);
}

bool host_exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

}  // namespace krondell::test
