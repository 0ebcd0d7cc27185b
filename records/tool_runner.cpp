#include "tool_runner.h"

#include "program.h"

namespace krondell {

void dos_tool_runner::run_command_line(std::string_view line) { run_command(dos_, line); }

int dos_tool_runner::run_scanner(std::string_view target, std::string_view report) {
  return spawn_wait(dos_, "SCAN.EXE", {"SCAN.EXE", std::string(target), "/REPORT", std::string(report)});
}

std::string dos_tool_runner::find_program(std::string_view name) {
  std::string found;
  search_path(dos_, name, "PATH", found);
  return found;
}

}  // namespace krondell
