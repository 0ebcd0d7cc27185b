// SORT.EXE: the DOS sort filter, standard input to standard output.
#include <cstdio>
#include <string>
#include <string_view>

#include "sort_lines.h"

int main(int argc, char** argv) {
  bool reverse = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "/R" || argument == "/r") {
      reverse = true;
    } else {
      std::fprintf(stderr, "Invalid parameter - %s\n", argv[i]);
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
