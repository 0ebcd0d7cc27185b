// Advisory locks that keep runs sharing a folder from interleaving.
//
// A lock is held on an open handle of the folder itself (no lock file is
// left behind), is close-on-exec (a tool the run starts never holds it),
// and goes away with the process, so a killed run never blocks the next.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>
#include <string_view>

#include "native_handle.h"

namespace krondell {

class dos_system;

class folder_lock {
public:
  /// Locks the folder at a DOS path, waiting for another holder; `waiting`
  /// is called once before a wait. nullptr when the folder cannot be opened.
  static std::unique_ptr<folder_lock> acquire(dos_system& dos, std::string_view folder,
                                              const std::function<void()>& waiting);
  /// Locks several folders in one fixed order (by host path, each once), so
  /// runs that share some of them never wait for each other in a circle.
  /// Folders that cannot be opened, and those in `held` already, are
  /// passed over. New locks are added to `held`.
  static void acquire_all(dos_system& dos, const std::vector<std::string>& folders,
                          const std::function<void()>& waiting, std::vector<std::unique_ptr<folder_lock>>& held);
  /// Whether one of `held` locks the folder at a DOS path: then no other
  /// run that takes its locks works in it, and none that did is still there.
  static bool held_on(dos_system& dos, std::string_view folder, const std::vector<std::unique_ptr<folder_lock>>& held);
private:
  // Made only by its own factories: the key is theirs alone.
  struct key {
    explicit key() = default;
  };

public:
  folder_lock(key, host::native_handle handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  ~folder_lock();
  folder_lock(const folder_lock&) = delete;
  folder_lock& operator=(const folder_lock&) = delete;

private:
  static std::unique_ptr<folder_lock> lock_host_folder(const std::string& host_path,
                                                       const std::function<void()>& waiting);
  host::native_handle handle_;
  std::string path_;
};

}  // namespace krondell
