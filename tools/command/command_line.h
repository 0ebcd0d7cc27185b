// The command interpreter's reading of one command line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace krondell {

struct command_line {
  std::vector<std::string> words;  // the program (or built-in) and its arguments
  std::string input;               // after '<'
  std::string output;              // after '>' or '>>'
  bool append = false;             // '>>'
  std::string error;               // set when the line cannot be run
};

/// Splits at spaces and tabs and takes out the redirections '<', '>' and
/// '>>' (with or without a space before the file name). No variables are
/// expanded and no quotes are special.
command_line parse_command_line(std::string_view text);

}  // namespace krondell
