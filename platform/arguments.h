// The program's command-line arguments, as every main takes them.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace krondell {

/// The arguments of this process as UTF-8 texts, its name first. POSIX
/// hands argv on as it is; Windows reads the wide command line, as the C
/// runtime's argv is in the ANSI code page and turns every name outside it
/// into '?'.
std::vector<std::string> program_arguments(int argc, char** argv);

/// The command line this process was started with, whole and as UTF-8,
/// for a program whose caller pastes words into one line (Windows'
/// GetCommandLineW). Nothing on POSIX, where a program gets words only.
std::optional<std::string> program_command_line();

}  // namespace krondell
