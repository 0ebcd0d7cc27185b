// A stand-in for a companion program that records how it was called: one
// line per start, appended to the file FAKE_TOOL_LOG names, holding the
// arguments after the program's name, each ended by '|', as UTF-8. Exits
// with FAKE_TOOL_EXIT (0 when unset). With FAKE_TOOL_PRINT set it also
// prints the folder it was started in ("folder: ...") and each argument
// ("argument: ...") on standard output. With FAKE_TOOL_HANG naming a file
// it writes its process id there and then waits for ever. Built once and copied under the
// names a test needs (SORT.EXE, COMMAND.COM, CMD.EXE, krondell.exe, ...).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "arguments.h"
#include "environment.h"
#include "host.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments = krondell::program_arguments(argc, argv);
  std::string line;
  for (std::size_t i = 1; i < arguments.size(); ++i) line += arguments[i] + "|";
  line.push_back('\n');
  if (const auto log = krondell::environment_variable("FAKE_TOOL_LOG")) {
    if (std::FILE* file = std::fopen(log->c_str(), "ab")) {
      std::fwrite(line.data(), 1, line.size(), file);
      std::fclose(file);
    }
  }
  if (krondell::environment_variable("FAKE_TOOL_PRINT")) {
    std::printf("folder: %s\n", krondell::host::current_folder().c_str());
    for (std::size_t i = 1; i < arguments.size(); ++i) std::printf("argument: %s\n", arguments[i].c_str());
  }
  if (const auto hang = krondell::environment_variable("FAKE_TOOL_HANG")) {
    if (std::FILE* file = std::fopen(hang->c_str(), "wb")) {
      std::fprintf(file, "%lld\n", static_cast<long long>(krondell::host::process_id()));
      std::fclose(file);
    }
    for (;;) krondell::host::pause_ms(60000);
  }
  const auto code = krondell::environment_variable("FAKE_TOOL_EXIT");
  return code ? std::atoi(code->c_str()) : 0;
}
