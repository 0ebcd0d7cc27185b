// A temporary board for runs of the built krondell: drive C: as a host
// folder, a home folder holding DIRS.TXT, a chain file, and a tools folder
// with the real COMMAND.COM and SORT.EXE beside fake archivers and scanner.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/host_files.h"
#include "support/temp_folder.h"

namespace krondell::test {

struct run_options {
  std::vector<std::string> arguments;  // after the program name
  std::string drives;                  // KRONDELL_DRIVES; the board's own when empty
  bool unset_drives = false;           // no KRONDELL_DRIVES at all
  long file_size_limit = -1;           // RLIMIT_FSIZE in bytes, SIGXFSZ ignored
  std::string current_folder;          // the home folder when empty
  // More variables, set after the others.
  std::vector<std::pair<std::string, std::string>> environment;
};

struct run_result {
  int status = -1;
  std::string out;
};

/// The board folder's text with a drive's path converted: "C:\UP" -> host.
class board {
public:
  board();
  ~board();
  board(const board&) = delete;
  board& operator=(const board&) = delete;

  std::string root;   // the temporary folder
  std::string drive;  // host folder of C:
  std::string home;   // C:\HOME, the current folder of a run
  std::string tools;  // KRONDELL_TOOLS

  /// Host path of a DOS path on C: ("C:\UP\GAME.ZIP").
  std::string host(std::string_view dos_path) const;
  /// Writes a file (folders made) at a DOS path on C:.
  void put(std::string_view dos_path, std::string_view content = "data") const;
  void mkdir(std::string_view dos_path) const;

  /// CHAIN.TXT in C:\BBS naming C:\BBS\ (or `base`, line 17 as WWIV 5
  /// writes it) and SYSOP.LOG.
  void write_chain(std::string_view base = "C:\\BBS\\") const;
  void write_dirs(std::string_view text) const;
  std::string dirs() const;
  std::string log() const;        // C:\BBS\SCANNED\KRONDELL.001
  std::string sysop_log() const;  // C:\BBS\SYSOP.LOG
  std::string retry_list() const; // C:\BBS\SCANNED\KRONDELL.ERR

  /// COMMAND.COM (always) and SORT.EXE (when asked) from the build.
  void add_real_tools(bool with_sort = true) const;
  /// The fake PKUNZIP.EXE, PKXARC.EXE and SCAN.EXE. An archiver copies the
  /// contents of the folder contents/<archive name> (when there is one)
  /// into its destination. The scanner exits with the status in the file
  /// scan_status (0 when none), or kills itself when scan_kill exists, and
  /// notes the names in the scratch folder it was given.
  void add_fake_tools(bool archivers = true, bool scanner = true) const;
  /// The files an archive's fake unpacking produces.
  void archive_holds(std::string_view archive_name, std::string_view member, std::string_view content = "x") const;
  void scanner_status(int status) const;
  void scanner_kills_itself() const;
  /// One line per tool started: "PKUNZIP C:\WORK\_UPL000.ZIP C:\WORK (copy
  /// of C:\UP\GAME.ZIP)", "SCAN C:\WORK /REPORT ...".
  std::string calls() const;
  /// What the scanner saw in each scratch folder: "[names...]" per scan.
  std::string scanner_saw() const;
  void clear_calls() const;

  /// Runs krondell C:\WORK C:\BBS unless other arguments are given.
  run_result run(run_options options = {}) const;
  /// The standard run, with the title box and "Reading directories ..." cut off.
  run_result run_after_title(run_options options = {}) const;
};

/// The output after "Reading directories ...".
std::string after_reading(const std::string& out);

}  // namespace krondell::test
