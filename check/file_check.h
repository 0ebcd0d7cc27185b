// Checking one file: unpack it (and the archives inside), scan, report,
// record.
#pragma once

#include <string>
#include <string_view>

#include "check_outcome.h"
#include "file_kind.h"
#include "kinds_table.h"
#include "run_stop.h"

namespace krondell {

class dos_system;
class scanned_log;
class tool_runner;

/// What a check needs to know of the run.
struct check_setting {
  std::string scratch_dir;     // validated, empty
  std::string scanned_dir;     // the SCANNED folder: report and retry list
  std::string sysop_log_path;  // where the result block goes
  tool_set tools;
  kinds_table kinds = default_kinds();
  std::string quarantine_folder;  // host folder infected uploads go to; empty: nothing moves
  bool reject_unchecked = false;  // uploads that could not be checked go there too
};

/// Unpacks the upload at `path` of the given kind into the scratch folder
/// (archives found inside too) and has the scratch folder scanned. What is
/// unpacked and scanned is `copy`, the upload's copy already in the scratch
/// folder; `path` only names it. Writes nothing but the scratch folder and
/// the scanner's report.
check_outcome unpack_and_scan(dos_system& dos, tool_runner& tools, const check_setting& setting, std::string_view path,
                              classified_file kind, std::string_view copy);

/// Copies the upload into the scratch folder through one open handle, then
/// unpack_and_scan on the copy, then the sysop's block, then the record: a
/// check with a verdict goes into the log (which is sorted again), any
/// other into the retry list. An upload that is no longer the file copied
/// when the scan is over (written to, replaced or gone) has no verdict.
step_result<check_outcome> check_file(dos_system& dos, tool_runner& tools, const check_setting& setting,
                                      const scanned_log& log, std::string_view path, classified_file kind);
/// The same for a kind alone: an archive kind's rule is found by the
/// file's extension.
step_result<check_outcome> check_file(dos_system& dos, tool_runner& tools, const check_setting& setting,
                                      const scanned_log& log, std::string_view path, FileKind kind);

/// Checks one file as check_file does (one copy taken through one handle,
/// unpacked and scanned, the board's file looked at again once the scan is
/// over), and does nothing else: no block, no record, no move. The
/// scanner's report goes into setting.scanned_dir.
check_outcome check_file_alone(dos_system& dos, tool_runner& tools, const check_setting& setting, std::string_view path,
                               classified_file kind);

/// How a check's upload goes into the log: sorted in at once (a run's one
/// check), or appended for good, the log sorted once when a backlog ends.
enum class log_entry { sorted, appended };

/// What check_file does once the check itself (check_file_alone) is done:
/// the move of an infected upload begun, the sysop's block, the record,
/// the move finished, the upload put in the log or on the retry list.
/// `seconds`: how long the check took.
step_result<check_outcome> record_check(dos_system& dos, tool_runner& tools, const check_setting& setting,
                                        const scanned_log& log, check_outcome outcome, double seconds,
                                        log_entry entry = log_entry::sorted);

/// A check made with its report elsewhere, whose part of it is
/// `scan_part`: that part appended to SCANNED.TXT in board.scanned_dir,
/// and the outcome then naming that report.
step_status take_report_part(dos_system& dos, const check_setting& board, check_outcome& outcome,
                             std::string_view scan_part);

/// Puts a check made alone on a board's records, as check_file would have:
/// this scan's part of the report appended to SCANNED.TXT in
/// board.scanned_dir (the outcome then names that report), the block in
/// board.sysop_log_path, the line in KRONDELL.JSONL. The log, the retry
/// list and the moves are left alone.
step_status record_check_alone(dos_system& dos, const check_setting& board, check_outcome& outcome, double seconds);

/// The first bytes of a file, as far as the kinds' signatures reach.
std::string read_head(dos_system& dos, std::string_view path, std::size_t size);

/// A file's kind by its content and name.
classified_file classify_upload(dos_system& dos, const check_setting& setting, std::string_view path);

}  // namespace krondell
