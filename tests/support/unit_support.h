// A dos_system whose C: is a fresh temporary folder, which is also the
// current folder (the run's temporary files go there), for in-process tests
// of the run's phases.
#pragma once

#include <memory>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "dos_system.h"
#include "support/board.h"
#include "support/host_files.h"
#include "support/temp_folder.h"

namespace krondell::test {

struct unit_run {
  /// `more_drives` adds to the drive map: ";D=/some/folder".
  explicit unit_run(const std::string& more_drives = {})
      : drive(make_temp_folder()), previous_folder(current_host_folder()) {
    if (chdir(drive.c_str()) != 0) ADD_FAILURE() << "cannot enter " << drive;
    dos_settings settings = dos_settings_from_environment();
    settings.drives = parse_drive_map("C=" + drive + more_drives);
    settings.tools_folder = drive;
    dos = std::make_unique<dos_system>(std::move(settings));
  }
  ~unit_run() {
    dos.reset();
    if (chdir(previous_folder.c_str()) != 0) ADD_FAILURE() << "cannot go back to " << previous_folder;
    remove_host_tree(drive);
  }
  unit_run(const unit_run&) = delete;
  unit_run& operator=(const unit_run&) = delete;

  static std::string current_host_folder() {
    char here[4096];
    return getcwd(here, sizeof here) != nullptr ? std::string(here) : std::string("/");
  }

  std::string drive;
  std::string previous_folder;
  std::unique_ptr<dos_system> dos;
};

}  // namespace krondell::test
