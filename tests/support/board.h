// A temporary board for runs of the built krondell: drive C: as a host
// folder, a home folder holding DIRS.TXT, a chain file, and a tools folder
// with the real COMMAND.COM and SORT.EXE beside fake archivers and scanner.
// Its form (a DOS board's unless asked) decides how the chain file looks,
// how uploads are named on disk and how the runs name the board's folders.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/board_form.h"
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
  explicit board(board_form form = board_form::dos);
  ~board();
  board(const board&) = delete;
  board& operator=(const board&) = delete;

  board_form form;
  std::string root;   // the temporary folder
  std::string drive;  // host folder of C:
  std::string home;   // C:\HOME, the current folder of a run
  std::string tools;  // KRONDELL_TOOLS

  /// Host path of a DOS path on C: ("C:\UP\GAME.ZIP").
  std::string host(std::string_view dos_path) const;
  /// Writes a file (folders made) at a DOS path on C:.
  void put(std::string_view dos_path, std::string_view content = "data") const;
  void mkdir(std::string_view dos_path) const;

  /// The chain file in the form's place and form: C:\BBS\CHAIN.TXT, or
  /// chain.txt in WWIV 5's node folder C:\BBS\e\1\temp. Line 17 names the
  /// gfiles folder C:\BBS as the form writes it (C:\BBS\, or the host path
  /// without a separator), or is `base` as it stands.
  void write_chain(std::string_view base = {}) const;
  /// The chain folder and the scratch folder C:\WORK as the form's runs
  /// name them: DOS paths, or host paths on WWIV 5 (its node folder).
  std::string chain_folder() const;
  std::string scratch_folder() const;
  void write_dirs(std::string_view text) const;
  std::string dirs() const;
  std::string log() const;        // C:\BBS\SCANNED\KRONDELL.001
  std::string sysop_log() const;  // C:\BBS\SYSOP.LOG, or C:\BBS\inst-001.log
  std::string retry_list() const; // C:\BBS\SCANNED\KRONDELL.ERR

  /// The host path of an upload at a DOS path, its name as the form keeps
  /// it: WWIV 5's in lower case.
  std::string upload_host_path(std::string_view dos_path) const;
  void put_upload(std::string_view dos_path, std::string_view content = "data") const;
  /// The upload as the form's hook names it: WWIV 5's folder and file name
  /// joined (krondell-upload's host path), or the DOS path.
  std::string hook_upload(std::string_view dos_path) const;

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

  /// Runs krondell C:\WORK and the chain folder (host paths on WWIV 5)
  /// unless other arguments are given.
  run_result run(run_options options = {}) const;
  /// The standard run, with the title box and "Reading directories ..." cut off.
  run_result run_after_title(run_options options = {}) const;
};

/// A host path as krondell shows it on a drive C: mapped to `drive_root`
/// (the host's root unless given), upper-cased: "/tmp/b/up" is
/// "C:\\TMP\\B\\UP".
std::string shown_on_c(std::string_view host_path, std::string_view drive_root = "/");

/// The output after the line "Reading directories ..." (and its line end).
std::string after_reading(const std::string& out);

}  // namespace krondell::test
