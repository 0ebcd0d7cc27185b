// A dos_system whose C: is a fresh temporary folder, for in-process tests of
// the run's phases.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>

#include "dos_system.h"
#include "run_test_support.h"

namespace krondell::test {

struct unit_run {
  unit_run() : drive(make_temp_folder()) {
    setenv("KRONDELL_DRIVES", ("C=" + drive).c_str(), 1);
    setenv("KRONDELL_TOOLS", drive.c_str(), 1);
    dos = std::make_unique<dos_system>();
  }
  ~unit_run() { remove_host_tree(drive); }
  unit_run(const unit_run&) = delete;
  unit_run& operator=(const unit_run&) = delete;

  std::string drive;
  std::unique_ptr<dos_system> dos;
};

}  // namespace krondell::test
