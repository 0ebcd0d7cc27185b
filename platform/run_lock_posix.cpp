// POSIX implementation of folder locks: flock on a folder descriptor.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <set>
#include <string>

#include "dos_paths.h"
#include "run_lock.h"

namespace krondell {

std::unique_ptr<folder_lock> folder_lock::acquire(dos_system& dos, std::string_view folder,
                                                  const std::function<void()>& waiting) {
  std::string host_path;
  if (!dos_to_host_path(dos, folder, host_path)) return nullptr;
  char resolved[PATH_MAX];
  if (realpath(host_path.c_str(), resolved) == nullptr) return nullptr;
  return lock_host_folder(resolved, waiting);
}

void folder_lock::acquire_all(dos_system& dos, const std::vector<std::string>& folders,
                              const std::function<void()>& waiting, std::vector<std::unique_ptr<folder_lock>>& held) {
  std::set<std::string> host_paths;
  for (const auto& folder : folders) {
    std::string host_path;
    if (!dos_to_host_path(dos, folder, host_path)) continue;
    char resolved[PATH_MAX];
    if (realpath(host_path.c_str(), resolved) != nullptr) host_paths.insert(resolved);
  }
  // A second lock on a folder this process holds would wait for itself.
  for (const auto& lock : held) host_paths.erase(lock->path_);
  for (const auto& host_path : host_paths)
    if (auto lock = lock_host_folder(host_path, waiting)) held.push_back(std::move(lock));
}

std::unique_ptr<folder_lock> folder_lock::lock_host_folder(const std::string& host_path,
                                                           const std::function<void()>& waiting) {
  const int fd = open(host_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK && waiting) waiting();
    while (flock(fd, LOCK_EX) != 0) {
      if (errno != EINTR) {
        close(fd);
        return nullptr;
      }
    }
  }
  return std::unique_ptr<folder_lock>(new folder_lock(fd, host_path));
}

folder_lock::~folder_lock() {
  if (fd_ >= 0) close(fd_);
}

}  // namespace krondell
