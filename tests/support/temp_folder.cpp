/*
 * Makes and removes scratch folders, with one pair of functions for Windows and one for POSIX, and
 * ties them to an object's lifetime. The constructor makes the folder and keeps its path as a
 * string and as a path; the destructor removes the tree. The methods in between join relative
 * names to that root. Removal drops file system errors, since it runs in a destructor.
 */
#include "support/temp_folder.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <climits>
#include <cstdio>
#include <random>
#include <cstdlib>
#include <stdexcept>

#include "support/host_files.h"

namespace krondell::test {

namespace fs = std::filesystem;

#ifdef _WIN32
// Windows has no mkdtemp: a random name under the temporary folder, made
// with create_directory, which fails on a name already taken.
std::string make_temp_folder(std::string_view tag) {
  std::random_device seed;
  std::mt19937_64 random(seed());
  const fs::path base = fs::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Sixteen hex digits and the terminator fill the 17 bytes exactly.
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
    const fs::path candidate = base / (std::string(tag) + "-" + suffix);
    std::error_code error;
    // False means the name exists or the call failed; either way the next attempt draws another
    // name.
    if (fs::create_directory(candidate, error)) return fs::canonical(candidate, error).string();
  }
  throw std::runtime_error("no temporary folder could be made under " + base.string());
}

void remove_host_tree(const std::string& path) {
  std::error_code error;
  // Read-only files (as a test leaves them) must be made writable to go.
  for (auto it = fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    std::error_code ignored;
    // Only the owner's write bit is added, and an error on one entry does not stop the walk.
    fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add, ignored);
  }
  fs::remove_all(path, error);
}
#else
std::string make_temp_folder(std::string_view tag) {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp replaces the six X in place, so pattern holds the
  // real name afterwards.
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" + std::string(tag) + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed: " + pattern);
  char resolved[PATH_MAX];
  return realpath(pattern.c_str(), resolved) != nullptr ? std::string(resolved) : pattern;
}

void remove_host_tree(const std::string& path) {
  std::error_code error;
  // The walk below yields what is in the root, not the root itself, so that is opened first.
  chmod(path.c_str(), 0755);
  // Folders a test made unreadable must be opened again to be removed.
  for (auto it = fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    // Both is_directory and chmod follow links; without the symlink test, a link to a folder
    // outside the tree would change that folder's mode. The chmod comes before the increment that
    // descends into the folder.
    if (it->is_directory(error) && !it->is_symlink(error)) chmod(it->path().c_str(), 0755);
  }
  fs::remove_all(path, error);
}
#endif

// path_ is built from root_, so root_ must stay declared first.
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
