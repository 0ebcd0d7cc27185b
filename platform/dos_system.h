// The DOS personality of the host, made of small services: the drive map,
// the folder listings, the program search, the environment handed to the
// programs started and standard output. One object owns them all; the
// program creates it in main and passes it on, and each part of the
// program asks it for the service it uses.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "child_environment.h"
#include "console.h"
#include "drive_map.h"
#include "folder_listings.h"
#include "program_search.h"

namespace krondell {

/// What the DOS layer takes from its surroundings. Read once, by main, so
/// nothing below it looks at the environment, and tests pass their own.
struct dos_settings {
  /// Host folder of each drive A: to Z:; empty: not mapped.
  std::array<std::string, 26> drives;
  /// The companion tools' folder (host path); empty when none.
  std::string tools_folder;
  /// The program search list (PATH), DOS or host folders.
  std::string path;
  /// The command interpreter (COMSPEC); empty: "command.com".
  std::string comspec;
  /// Text shown on a UTF-8 terminal is CP437 turned into UTF-8.
  bool utf8_locale = false;
  /// The environment handed to programs started, "NAME=value" each;
  /// KRONDELL_TOOLS is set to tools_folder on top of it.
  std::vector<std::string> environment;
  /// The machine's clock (nanoseconds); empty: a steady one. Only the time
  /// between two looks at a folder is taken from it, never a time of day:
  /// a file server's clock may lag the machine's by seconds, so a folder's
  /// stamps are judged by its own file system's time (file_clock_ns).
  std::function<std::int64_t()> clock_ns;
  /// The time on a file system (nanoseconds since 1970), given the stamp a
  /// file the run has just written there got; empty: that stamp. Tests set
  /// one to stand for a board quiet for a while: none waits for a clock.
  std::function<std::int64_t(std::int64_t stamped_ns)> file_clock_ns;
  /// A host file that takes what the console writes and the standard
  /// output of every program started (appended); empty: standard output.
  std::string output_file;
};

/// The settings from this process's environment: KRONDELL_DRIVES,
/// KRONDELL_TOOLS (unset: the dos folder beside the executable, or
/// ../lib/krondell/dos, or its own folder, whichever holds COMMAND.COM),
/// PATH, COMSPEC, the locale (LC_ALL, LC_CTYPE, LANG) and the whole
/// environment for the programs started.
dos_settings dos_settings_from_environment();

class dos_system {
public:
  explicit dos_system(dos_settings settings);
  dos_system(const dos_system&) = delete;
  dos_system& operator=(const dos_system&) = delete;

  drive_map& drives() { return drives_; }
  const drive_map& drives() const { return drives_; }
  folder_listings& listings() { return listings_; }
  const folder_listings& listings() const { return listings_; }
  program_search& programs() { return programs_; }
  const program_search& programs() const { return programs_; }
  child_environment& environment() { return environment_; }
  const child_environment& environment() const { return environment_; }
  console& out() { return out_; }
  /// The settings another DOS of this process takes to work as this one
  /// does now (drives, tools, search list, interpreter, the environment
  /// handed to programs as SET left it, the clocks), writing to
  /// `output_file`.
  dos_settings settings_for_another(std::string output_file) const;

private:
  // In this order: the listings use the drive map, the search the listings.
  drive_map drives_;
  folder_listings listings_;
  program_search programs_;
  child_environment environment_;
  console out_;
};

}  // namespace krondell
