// Files the companion tools create: always new, never over an existing
// entry and never through a symlink.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "native_handle.h"

namespace krondell {

class dos_system;

class new_file {
public:
  /// Creates the file at a DOS path that must not exist yet.
  static std::unique_ptr<new_file> create(dos_system& dos, std::string_view path);
  /// Creates a file of a given DOS name in a folder named by its host path,
  /// without looking the folder up again: for tools that write many files
  /// and keep track of the names they used. Never replaces an entry.
  static std::unique_ptr<new_file> create_in(dos_system& dos, const std::string& host_folder, std::string_view name);
  /// Creates a file at a host path that must not exist yet, for code that
  /// works on host paths alone (no DOS folder is told about it).
  static std::unique_ptr<new_file> create_host(const std::string& host_path);
private:
  // Made only by its own factories: the key is theirs alone.
  struct key {
    explicit key() = default;
  };

public:
  new_file(key, dos_system* dos, std::string folder, std::string host_path, host::native_handle file);
  ~new_file();
  new_file(const new_file&) = delete;
  new_file& operator=(const new_file&) = delete;

  bool write(const void* data, std::size_t size);
  /// Closes it; false when a write failed.
  bool close();
  /// Closes and removes it.
  void discard();

private:
  dos_system* dos_;  // told of a discard; none for create_host
  std::string folder_;
  std::string host_path_;
  host::native_handle file_;
  bool failed_ = false;
};

}  // namespace krondell
