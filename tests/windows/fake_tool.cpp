// A stand-in for a companion program that records how it was called: one
// line per start, appended to the file FAKE_TOOL_LOG names, holding the
// arguments after the program's name, each ended by '|', as UTF-8. Exits
// with FAKE_TOOL_EXIT (0 when unset). Built once and copied under the names
// a test needs (SORT.EXE, COMMAND.COM, CMD.EXE, ...).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "arguments.h"
#include "environment.h"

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
  const auto code = krondell::environment_variable("FAKE_TOOL_EXIT");
  return code ? std::atoi(code->c_str()) : 0;
}
