// krondell-upload.exe HOME SCRATCH CHAINFILE [UPLOAD-FOLDER FILENAME]
//
// The hook for WWIV 5's UPLOAD_CMD on Windows, started after each upload
// with %1 the node's chain.txt, %2 the upload's folder and %3 its file
// name:
//
//   UPLOAD_CMD = C:\wwiv\krondell\krondell-upload.exe C:\wwiv\krondell C:\wwiv\krondell\work "%1" "%2" "%3"
//
// WWIV pastes the three in as they are and hands the line to CreateProcess,
// with no shell; the C runtime splits it into words, and double quotes keep
// a name with spaces whole (no Windows name holds a quote). %2 ends in a
// backslash, which the C runtime takes with the quote after it for a quote
// inside the word, and a run of spaces in a name is one break between
// words to it: the hook reads the line itself (read_upload_command_line),
// so the name is the one the board wrote. Unquoted, everything after the
// folder is the name.
//
// Changes to HOME (where DIRS.TXT lives) and runs krondell --upload with
// SCRATCH, the folder of CHAINFILE and the upload just made, which is
// checked first. Called with three arguments, it runs krondell SCRATCH
// CHAIN-FOLDER, which checks the next upload not yet checked. A program
// rather than a batch file: cmd.exe would act on the & % ( ) ! a file name
// may hold.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "arguments.h"
#include "host_program.h"
#include "upload_arguments.h"

namespace krondell {
namespace {

constexpr int usage_status = 2;

// krondell beside this program (an installed or moved folder), else on PATH.
std::string find_krondell(std::string& error) {
  const std::string beside = host_path_below(own_folder(), KRONDELL_PROGRAM);
  if (host_entry_at(beside) == host_entry::file) return beside;
  std::string found = find_on_host_path(KRONDELL_PROGRAM);
  if (found.empty()) error = std::string(KRONDELL_PROGRAM) + ": not found beside krondell-upload or on PATH";
  return found;
}

// Why the folders and the file named cannot be used; empty when they can.
std::string path_problem(const upload_arguments& given) {
  if (host_entry_at(absolute_host_path(given.home)) != host_entry::folder)
    return "HOME " + given.home + ": no such folder";
  if (host_entry_at(absolute_host_path(given.scratch)) != host_entry::folder)
    return "SCRATCH " + given.scratch + ": no such folder";
  if (host_entry_at(absolute_host_path(given.chain)) != host_entry::file)
    return "CHAINFILE " + given.chain + ": no such file";
  return {};
}

// krondell's command line, every path made absolute before the change of
// folder: the hook's form when an upload is named.
std::vector<std::string> krondell_command(const upload_arguments& given, const std::string& krondell) {
  const std::string scratch = absolute_host_path(given.scratch);
  const std::string chain_folder = host_parent_folder(absolute_host_path(given.chain));
  if (given.folder.empty()) return {krondell, scratch, chain_folder};
  return {krondell, "--upload", scratch, chain_folder, host_path_below(absolute_host_path(given.folder), given.name)};
}

// The exit status: krondell's own, or usage_status with the reason.
int run(const std::vector<std::string>& words, std::string& error) {
  const std::optional<std::string> line = program_command_line();
  const auto given = line ? read_upload_command_line(*line, error) : read_upload_arguments(words, error);
  if (!given) return usage_status;
  error = path_problem(*given);
  if (!error.empty()) return usage_status;
  const std::string krondell = find_krondell(error);
  if (krondell.empty()) return usage_status;
  const std::vector<std::string> command = krondell_command(*given, krondell);
  if (!change_host_folder(absolute_host_path(given->home))) {
    error = "HOME " + given->home + ": cannot change to it";
    return usage_status;
  }
  const int word = run_host_program(krondell, command);
  if (word < 0) error = krondell + ": cannot be started";
  else if (word > 255) error = krondell + ": ended abnormally";
  return word >= 0 && word <= 255 ? word : usage_status;
}

}  // namespace
}  // namespace krondell

int main(int argc, char** argv) {
  // As UTF-8, whatever the code page: an upload's name may lie outside it.
  const std::vector<std::string> arguments = krondell::program_arguments(argc, argv);
  const std::vector<std::string> words(arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end());
  std::string error;
  const int status = krondell::run(words, error);
  if (!error.empty()) std::fprintf(stderr, "krondell-upload: %s\n", error.c_str());
  return status;
}
