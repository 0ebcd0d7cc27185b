// The outside programs a run starts: the command interpreter (for the
// unpackers and the sort filter), the scanner, and the PATH search that
// tells whether a program is there. Tests put a fake in its place.
#pragma once

#include <string>
#include <string_view>

namespace krondell {

class dos_system;

class tool_runner {
public:
  virtual ~tool_runner() = default;

  /// Runs a command line through the command interpreter and waits.
  virtual void run_command_line(std::string_view line) = 0;
  /// Starts the program a command line names, with its words as arguments
  /// (no interpreter), and waits; the result word as for the scanner.
  virtual int run_program_line(std::string_view line) = 0;
  /// Starts the scanner on `target` with its report going to `report`;
  /// the result word (exit code, 256 for a signal, -1 not started).
  virtual int run_scanner(std::string_view target, std::string_view report) = 0;
  /// Where `name` is found in the current folder or along PATH; empty
  /// when nowhere.
  virtual std::string find_program(std::string_view name) = 0;
};

/// The real programs, through the platform's interpreter and launcher.
class dos_tool_runner final : public tool_runner {
public:
  explicit dos_tool_runner(dos_system& dos) : dos_(dos) {}

  void run_command_line(std::string_view line) override;
  int run_program_line(std::string_view line) override;
  int run_scanner(std::string_view target, std::string_view report) override;
  std::string find_program(std::string_view name) override;

private:
  dos_system& dos_;
};

}  // namespace krondell
