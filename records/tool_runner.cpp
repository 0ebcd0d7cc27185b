#include "tool_runner.h"

#include <algorithm>
#include <vector>

#include "program.h"

namespace krondell {

void dos_tool_runner::run_command_line(std::string_view line) { run_command(dos_, line); }

int dos_tool_runner::run_program_line(std::string_view line) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t start = line.find_first_not_of(" \t", at);
    if (start == std::string_view::npos) break;
    const std::size_t end = std::min(line.find_first_of(" \t", start), line.size());
    words.emplace_back(line.substr(start, end - start));
    at = end;
  }
  if (words.empty()) return -1;
  return spawn_wait(dos_, words.front(), words);
}

int dos_tool_runner::run_scanner(std::string_view target, std::string_view report) {
  return spawn_wait(dos_, "SCAN.EXE", {"SCAN.EXE", std::string(target), "/REPORT", std::string(report)});
}

std::string dos_tool_runner::find_program(std::string_view name) {
  std::string found;
  search_path(dos_, name, "PATH", found);
  return found;
}

}  // namespace krondell
