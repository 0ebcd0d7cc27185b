// A dos_system over a temporary tree: drive C: is the tree's "c" folder
// unless a test maps the drives itself.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dos_system.h"
#include "support/host_files.h"
#include "support/scoped_environment.h"
#include "support/temp_folder.h"

namespace krondell::test {

class dos_fixture : public ::testing::Test {
protected:
  /// Creates the dos_system with the given drive map and current folder
  /// (host paths); an empty map means "C=<tree>/c".
  dos_system& start(const std::string& drives = {}, const std::string& current = {}) {
    c_root = tree.mkdir("c");
    dos_settings settings = dos_settings_from_environment();
    settings.drives = parse_drive_map(drives.empty() ? "C=" + c_root : drives);
    settings.tools_folder = tree.mkdir("tools");
    if (adjust_settings) adjust_settings(settings);
    env.chdir(current.empty() ? c_root : current);
    dos = std::make_unique<dos_system>(std::move(settings));
    dos->drives().set_critical_error_vector(
        [this](unsigned, unsigned code, const void*) { critical_codes.push_back(code); });
    return *dos;
  }

  /// Changes the settings start gives the dos_system (a clock, say).
  std::function<void(dos_settings&)> adjust_settings;
  temp_folder tree;
  scoped_environment env;
  std::string c_root;
  std::unique_ptr<dos_system> dos;
  std::vector<unsigned> critical_codes;
};

}  // namespace krondell::test
