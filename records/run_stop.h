// Why a run ends early. Every phase that can stop the run returns one of
// these; only the run sequence prints it and decides what happens next.
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace krondell {

enum class stop_reason {
  path_too_long,      // "Path too long: <path>"
  drive_not_ready,    // "DRIVE NOT READY"
  not_found,          // "Error finding <path>"
  scratch_not_empty,  // "Disk or directory used for scanning, not empty"
  unreadable,         // "Error reading <path>"
  no_dirs_file,       // "Can't find DIRS.TXT"
  no_dirs,            // DIRS.TXT names nothing that exists: no message
  write_failed,       // "Error writing <path>"
  upload_not_a_file,  // "Krondelle was given <path>, which is not a file: ..." (--upload)
  quarantine_watched, // "Quarantine folder <path>: ..." (it lies in a watched folder)
};

struct run_stop {
  stop_reason reason = stop_reason::no_dirs;
  std::string path;
  /// What was said first, when a stop has a cause of its own ("DRIVE NOT
  /// READY", then "Error finding D:\").
  std::optional<std::pair<stop_reason, std::string>> cause;
};

inline run_stop stop_for(stop_reason reason, std::string path = {}) { return run_stop{reason, std::move(path), {}}; }

/// A phase with nothing to return: empty when it went through.
using step_status = std::optional<run_stop>;

/// A phase's value, or the stop that took its place.
template <typename T>
class [[nodiscard]] step_result {
public:
  step_result(T value) : state_(std::move(value)) {}        // NOLINT: implicit by design
  step_result(run_stop stop) : state_(std::move(stop)) {}   // NOLINT: implicit by design

  bool ok() const { return std::holds_alternative<T>(state_); }
  // Asked only after ok() said which: the code has no exceptions to throw.
  T& value() {
    assert(ok());
    return *std::get_if<T>(&state_);
  }
  const T& value() const {
    assert(ok());
    return *std::get_if<T>(&state_);
  }
  const run_stop& stop() const {
    assert(!ok());
    return *std::get_if<run_stop>(&state_);
  }

private:
  std::variant<T, run_stop> state_;
};

}  // namespace krondell
