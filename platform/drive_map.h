// The drives DOS sees: each letter's host folder and whether it answers,
// the current drive and folder, the DOS folder paths already resolved, and
// the critical-error vector a drive that fails raises.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace krondell {

/// Critical-error codes handed to the hook (low byte).
namespace critical {
constexpr unsigned drive_not_ready = 2;
constexpr unsigned general_failure = 0x0C;
}  // namespace critical

/// Drive letters mapped to host folders: "C=/srv/bbs;A=/media/floppy", or
/// on Windows "C=C:\\wwiv;D=\\\\server\\share" (each folder an absolute host
/// path). A text that maps no drive gives the host's own map: C: the root
/// on POSIX, each drive letter itself on Windows.
std::array<std::string, 26> parse_drive_map(std::string_view text);

/// A DOS folder path already resolved to its host folder.
struct resolved_folder {
  std::string host_path;
};

using critical_error_handler = std::function<void(unsigned device_error, unsigned error_code, const void* header)>;

class drive_map {
public:
  /// Host folder of each drive A: to Z:; empty: not mapped.
  explicit drive_map(std::array<std::string, 26> drives);
  drive_map(const drive_map&) = delete;
  drive_map& operator=(const drive_map&) = delete;

  /// Installs the program's critical-error hook (interrupt 24h).
  void set_critical_error_vector(critical_error_handler handler) { critical_ = std::move(handler); }
  void raise_critical_error(unsigned error_code);

  const std::string& drive_root(char letter) const;
  /// Host folder of each drive A: to Z:; empty: not mapped.
  const std::array<std::string, 26>& roots() const { return drives_; }
  bool drive_ready(char letter);
  /// The current drive: the mapped drive whose folder holds the current
  /// folder (longest match), else C.
  char current_drive();
  const std::string& current_folder();

  /// Folder paths resolved before, by their DOS text: a log of thousands
  /// of lines names the same few folders. Dropped with the folder copies.
  const resolved_folder* resolved(std::string_view dos_folder) const;
  void remember_resolved(std::string_view dos_folder, resolved_folder folder);
  /// The folder copies they were resolved through were let go of.
  void forget_resolved() { resolved_.clear(); }
  /// Another program ran: a drive may have come or gone; ask each anew.
  void forget_readiness() { drive_state_.fill(0); }

private:
  std::array<std::string, 26> drives_;
  std::array<std::int8_t, 26> drive_state_{};  // 0 unknown, 1 ready, -1 not ready
  std::string current_folder_;
  char current_drive_ = 0;
  std::unordered_map<std::string, resolved_folder> resolved_;
  critical_error_handler critical_;
};

}  // namespace krondell
