// POSIX implementation of folder locks: flock on a folder descriptor.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "dos_paths.h"
#include "run_lock.h"

namespace krondell {

std::unique_ptr<folder_lock> folder_lock::acquire(dos_system& dos, std::string_view folder,
                                                  const std::function<void()>& waiting) {
  std::string host_path;
  if (!dos_to_host_path(dos, folder, host_path)) return nullptr;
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
  return std::unique_ptr<folder_lock>(new folder_lock(fd));
}

folder_lock::~folder_lock() {
  if (fd_ >= 0) close(fd_);
}

}  // namespace krondell
