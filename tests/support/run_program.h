// Starting a program from a test: its arguments, environment, working
// folder and resource limits, where its output goes, and how it ended.
#pragma once

#ifdef _WIN32
#include <sys/types.h>
// Windows has no resource limits: tests that set one skip there.
using rlim_t = unsigned long long;
#ifndef RLIMIT_FSIZE
#define RLIMIT_FSIZE 1
#endif
#else
#include <sys/resource.h>
#include <sys/types.h>
#endif

#include <string>
#include <utility>
#include <vector>

namespace krondell::test {

/// Where one of the program's output streams goes.
struct output_to {
  enum class kind { inherited, captured, discarded, appended, replaced, terminal, same_as_stdout };
  kind how = kind::inherited;
  std::string file;  // for appended and replaced

  static output_to inherit() { return {}; }
  static output_to capture() { return {kind::captured, {}}; }
  static output_to discard() { return {kind::discarded, {}}; }
  static output_to append_to(std::string path) { return {kind::appended, std::move(path)}; }
  static output_to replace(std::string path) { return {kind::replaced, std::move(path)}; }
  /// A pseudo-terminal, read back like a capture (standard output only).
  static output_to pseudo_terminal() { return {kind::terminal, {}}; }
  /// Standard error only: wherever standard output goes.
  static output_to standard_output() { return {kind::same_as_stdout, {}}; }
};

struct resource_limit {
  int resource = RLIMIT_FSIZE;
  rlim_t value = 0;
};

struct program_call {
  std::string program;                 // host path, started as it is (no PATH search)
  std::vector<std::string> arguments;  // after argv[0]
  std::string argv0;                   // argv[0]; the program's path when empty
  bool inherit_environment = true;     // start from this process's environment
  std::vector<std::string> unset;      // names taken out of it
  std::vector<std::pair<std::string, std::string>> set;  // then set; an empty value stays set
  std::string folder;                  // working folder; this process's when empty
  std::vector<resource_limit> limits;  // a file size limit also ignores SIGXFSZ
  bool null_input = false;             // standard input from /dev/null, else this process's
  unsigned timeout_seconds = 0;        // ended by SIGALRM after this long (0: never), so a hang fails a test
  output_to out;
  output_to err;
};

struct program_result {
  bool started = false;  // the program itself ran (folder, limits and exec all worked)
  int exit_code = -1;    // -1 when it did not exit normally
  int signal = 0;        // the signal that ended it, 0 when none did
  std::string out;       // captured standard output (or the terminal's text)
  std::string err;       // captured standard error

  /// The status a shell reports: the exit code, or 128 + the signal.
  int shell_status() const { return signal != 0 ? 128 + signal : exit_code; }
};

/// Runs the program to its end.
program_result run_program(const program_call& call);

/// Starts the program and returns at once with its process id, or -1.
/// Output may go to files, /dev/null or this process's streams only.
pid_t start_program(const program_call& call);

}  // namespace krondell::test
