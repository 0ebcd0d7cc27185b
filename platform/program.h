// Program launch, the command interpreter and the PATH search.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace krondell {

class dos_system;

/// Longest argument text handed to a program (the arguments after the
/// first, each preceded by a space).
constexpr std::size_t max_argument_text = 125;

/// Splits a PATH value at ';', and at a ':' that is not a drive colon, so a
/// DOS PATH and a Linux PATH both work.
std::vector<std::string> split_path_list(std::string_view value);

/// Redirection of a started program's standard handles (DOS paths).
struct redirection {
  std::string input;
  std::string output;
  bool append = false;
};

/// Starts `name` with `arguments` (the first is the name itself) and waits.
/// The result word: the exit code, 256 when the program was ended by a
/// signal, -1 when nothing could be started. A name is tried as given, then
/// (unless it has a drive or starts at a root) along PATH and last in the
/// companion tools' folder, or on Windows in the tools' folder before PATH
/// (host::tools_before_search_list); a name without '.' is tried as .COM,
/// then .EXE.
int spawn_wait(dos_system& dos, std::string_view name, const std::vector<std::string>& arguments);
int spawn_wait(dos_system& dos, std::string_view name, const std::vector<std::string>& arguments,
               const redirection& io);

/// Runs a command line through the interpreter named by COMSPEC, else
/// "command.com". A COMSPEC naming the host's own shell (Windows' cmd.exe)
/// counts as none.
int run_command(dos_system& dos, std::string_view text);

/// A full path of `name` in the current folder or along the folders of a
/// variable ("PATH": the settings' search list; any other: the environment
/// handed to programs), then the tools' folder (on Windows the tools'
/// folder before the variable's); empty when none has it.
void search_path(dos_system& dos, std::string_view name, const char* variable, std::string& result);

}  // namespace krondell
