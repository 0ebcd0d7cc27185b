// SORT.EXE: the DOS sort filter, standard input to standard output.
#include <cstdio>
#include <string>
#include <string_view>

#include <vector>

#include "arguments.h"
#include "sort_lines.h"

int main(int argc, char** argv) {
  bool reverse = false;
  const std::vector<std::string> arguments = krondell::program_arguments(argc, argv);
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    if (argument == "/R" || argument == "/r") {
      reverse = true;
    } else {
      std::fprintf(stderr, "Invalid parameter - %s\n", arguments[i].c_str());
      return 1;
    }
  }
  std::string input;
  char buffer[65536];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, stdin)) > 0;) input.append(buffer, got);
  if (std::ferror(stdin)) {
    std::fprintf(stderr, "SORT: cannot read input\n");
    return 1;
  }
  const std::string output = krondell::sort_dos_text(input, reverse);
  if (std::fwrite(output.data(), 1, output.size(), stdout) != output.size() || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "SORT: cannot write output\n");
    return 1;
  }
  return 0;
}
