// A tool runner that starts nothing: "unpacking" a command line writes the
// files a test gave for it into a host folder, the scanner answers what the
// test decides, and every call is noted.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "dos_system.h"
#include "support/board.h"
#include "support/host_files.h"
#include "support/temp_folder.h"
#include "tool_runner.h"

namespace krondell::test {

class fake_tool_runner final : public tool_runner {
public:
  fake_tool_runner(dos_system& dos, std::string scratch_host) : dos_(dos), scratch_host_(std::move(scratch_host)) {}

  /// Files (name, bytes) that running `command_line` leaves in the scratch folder.
  void unpacks(const std::string& command_line, std::vector<std::pair<std::string, std::string>> files) {
    unpacks_[command_line] = std::move(files);
  }
  /// The scanner's answer for the names in the scratch folder (default 0).
  void scanner(std::function<int(const std::vector<std::string>& scratch_names)> answer) { scanner_ = std::move(answer); }
  void has_program(const std::string& name) { programs_.insert(name); }
  /// What running `command_line` does, besides being noted.
  void does(const std::string& command_line, std::function<void()> action) { actions_[command_line] = std::move(action); }

  std::vector<std::string> commands;  // every command line run, "cls" included
  std::vector<std::string> scans;     // every scanner target

  void run_command_line(std::string_view line) override {
    commands.emplace_back(line);
    const auto found = unpacks_.find(std::string(line));
    if (found != unpacks_.end())
      for (const auto& [name, content] : found->second) write_host_file(scratch_host_ + "/" + name, content);
    if (const auto action = actions_.find(std::string(line)); action != actions_.end()) action->second();
    dos_.listings().forget_all_folders();  // as after any program the platform starts
  }

  /// A kind's own command: noted with the others, its files left like the
  /// interpreter's, and the status the test set for it (0 by default).
  int run_program_line(std::string_view line) override {
    run_command_line(line);
    const auto status = statuses_.find(std::string(line));
    return status == statuses_.end() ? default_status_ : status->second;
  }
  void ends_with(const std::string& line, int status) { statuses_[line] = status; }
  /// The status of every command line given none of its own.
  void every_program_ends_with(int status) { default_status_ = status; }

  int run_scanner(std::string_view target, std::string_view /*report*/) override {
    scans.emplace_back(target);
    return scanner_ ? scanner_(host_names(scratch_host_)) : 0;
  }

  std::string find_program(std::string_view name) override {
    return programs_.count(std::string(name)) != 0 ? "C:\\TOOLS\\" + std::string(name) : std::string();
  }

private:
  dos_system& dos_;
  std::string scratch_host_;
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> unpacks_;
  std::function<int(const std::vector<std::string>&)> scanner_;
  std::set<std::string> programs_;
  std::map<std::string, int> statuses_;
  int default_status_ = 0;
  std::map<std::string, std::function<void()>> actions_;
};

/// Like SCAN.EXE: something found when an infected or evidence file is there.
inline int scan_like_the_scanner(const std::vector<std::string>& names) {
  for (const std::string& name : names)
    if (name.rfind("_INCMPL.", 0) == 0 || name.find("VIRUS") != std::string::npos) return 1;
  return 0;
}

}  // namespace krondell::test
