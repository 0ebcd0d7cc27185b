// A run_state over a dos_system whose C: is a fresh temporary folder.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>

#include "dos_system.h"
#include "run_state.h"
#include "run_test_support.h"

namespace krondell::test {

// Gives a unit test its own throwaway C: drive: the constructor builds folder, settings,
// dos_system and run_state in that order, and the destructor deletes the folder.
struct unit_run {
  unit_run() : drive(make_temp_folder()) {
    dos_settings settings = dos_settings_from_environment();
    settings.drives = parse_drive_map("C=" + drive);
    settings.tools_folder = drive;
    dos = std::make_unique<dos_system>(std::move(settings));
    state = std::make_unique<run_state>(*dos);
  }
  // Runs before the members are destroyed, so the folder goes while state and dos still exist.
  ~unit_run() { remove_host_tree(drive); }
  unit_run(const unit_run&) = delete;
  unit_run& operator=(const unit_run&) = delete;

  std::string drive;
  // Declared before state, so it outlives the run_state built on it.
  std::unique_ptr<dos_system> dos;
  std::unique_ptr<run_state> state;
};

}  // namespace krondell::test
