// Advisory locks that keep runs sharing a folder from interleaving.
//
// A lock is held on an open handle of the folder itself (no lock file is
// left behind), is close-on-exec (a tool the run starts never holds it),
// and goes away with the process, so a killed run never blocks the next.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

namespace krondell {

class dos_system;

class folder_lock {
public:
  /// Locks the folder at a DOS path, waiting for another holder; `waiting`
  /// is called once before a wait. nullptr when the folder cannot be opened.
  static std::unique_ptr<folder_lock> acquire(dos_system& dos, std::string_view folder,
                                              const std::function<void()>& waiting);
  ~folder_lock();
  folder_lock(const folder_lock&) = delete;
  folder_lock& operator=(const folder_lock&) = delete;

private:
  explicit folder_lock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace krondell
