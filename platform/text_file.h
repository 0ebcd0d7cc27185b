// File streams in DOS text mode, and whole-file replacement.
//
// Text mode: CR LF on disk is one newline, and so is a lone LF; a newline
// written becomes CR LF; a Ctrl-Z read ends the file; "a+" removes one
// trailing Ctrl-Z when it opens. "rb" reads bytes unchanged.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "native_handle.h"

namespace krondell {

class dos_system;

class text_file {
public:
  /// Opens a DOS path with a mode of "r", "w", "a", "a+", "w+" or "rb";
  /// nullptr when it cannot be opened.
  static std::unique_ptr<text_file> open(dos_system& dos, std::string_view path, std::string_view mode);

  /// Opens a host file (tools and tests).
  static std::unique_ptr<text_file> open_host(const std::string& host_path, std::string_view mode);

private:
  // Made only by its own factories: the key is theirs alone.
  struct key {
    explicit key() = default;
  };

public:
  text_file(key, host::native_handle file, bool binary, bool appending, bool reading, bool writing);
  ~text_file();
  text_file(const text_file&) = delete;
  text_file& operator=(const text_file&) = delete;

  /// Reads a line as fgets does: at most size - 1 characters, up to and
  /// including a newline. At the end of the file returns false and leaves
  /// the buffer as it was.
  bool read_line(char* buffer, std::size_t size);
  /// One character, or -1 at the end.
  int read_char();

  bool write(std::string_view text);
  bool printf(const char* format, ...) __attribute__((format(printf, 2, 3)));

  void rewind();
  /// Positions at the end (for reading: nothing more to read).
  void seek_end();

  /// Flushes and closes; false when any write failed.
  bool close();
  /// The same, the bytes on the disk before it returns: for a line another
  /// run must find after a crash.
  bool close_durably();
  bool write_failed() const { return write_failed_; }

private:
  bool fill();
  bool flush_writes();
  int next_raw();
  int peek_raw();

  host::native_handle file_;
  bool binary_ = false;
  bool appending_ = false;
  bool can_read_ = false;
  bool can_write_ = false;
  bool closed_ = false;
  bool at_ctrl_z_ = false;
  bool write_failed_ = false;
  std::string in_;
  std::size_t in_pos_ = 0;
  std::string out_;
};

/// Whole-file replacement: the new text is collected in memory; commit
/// leaves the file alone when the text is unchanged, else writes it to a
/// temporary file in the same folder, syncs it and renames it over the old
/// one. On any failure the old file stays as it was.
class file_replacement {
public:
  enum class outcome { unchanged, replaced, failed };

  /// Collects text for the file at a DOS path.
  static std::unique_ptr<file_replacement> begin(dos_system& dos, std::string_view path);

  /// Text mode: newlines become CR LF.
  void write(std::string_view text);
  outcome commit();

private:
  // Made only by its own factories: the key is theirs alone.
  struct key {
    explicit key() = default;
  };

public:
  file_replacement(key, dos_system& dos, std::string folder, std::string host_path);

private:
  dos_system& dos_;
  std::string folder_;
  std::string host_path_;
  std::string bytes_;
};

}  // namespace krondell
