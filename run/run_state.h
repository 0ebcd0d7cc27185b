// The one record of a run: every phase fills part of it, later phases read it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "dir_search.h"
#include "dos_system.h"
#include "fixed_string.h"
#include "run_lock.h"
#include "text_file.h"

namespace krondell {

constexpr std::size_t dir_slots = 64;

struct run_state {
  explicit run_state(dos_system& system) : dos(system) {}

  dos_system& dos;

  path_buffer scratch_dir;
  path_buffer scanned_dir;  // holds the base directory until "SCANNED" is appended
  path_buffer log_path;
  path_buffer sysop_log_path;
  path_buffer work_path;

  std::array<path_buffer, dir_slots> dir_table;
  std::uint16_t dir_count = 0;

  std::int16_t have_unzip = 0;
  std::int16_t have_unarc = 0;
  std::uint8_t drive_not_ready = 0;
  /// Every critical error of the run, so a phase can tell that a probe met
  /// a drive that was not ready rather than a missing entry.
  std::uint32_t critical_errors = 0;

  ::krondell::find_record find_record;
  path_buffer signature;

  /// The checked-files log while it is handed from the search to the check.
  std::unique_ptr<text_file> scanned_log;
  /// Set once the scratch directory has been validated: an early stop from
  /// then on empties it, as the end of a run does.
  bool scratch_validated = false;

  /// Locks on the folders this run shares with other runs, held to the end.
  std::vector<std::unique_ptr<folder_lock>> locks;
  bool said_waiting = false;
};

/// Ends the run early with status 0.
[[noreturn]] void stop_run(run_state& state);

/// Ends the run because a file could not be written: says so, empties a
/// validated scratch directory (so the next run is not refused), status 0.
[[noreturn]] void stop_on_write_error(run_state& state, std::string_view path);

}  // namespace krondell
