// Infected uploads on their way into quarantine. A move is put on record
// (KRONDELL.MOV in the SCANNED folder) before its first step and taken off
// after its last, so that whatever stops a run between the steps, or a
// step that fails, the next run finds it there, finishes it and says so.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos_paths.h"
#include "run_stop.h"

namespace krondell {

class dos_system;

/// Where a move on record stands.
enum class move_state {
  moving,  // begun: a stopped run left it
  failed,  // a step failed: each later run tries it again
  unsaid,  // done, but the sysop's log could not be written: a later run says it
};

struct quarantine_move {
  std::string upload;      // its DOS path, as the sysop's block names it
  planned_move where;      // host paths: the board's file, the staged copy, where it goes
  std::uint64_t size = 0;  // the bytes found infected
  std::string sha256;
  move_state state = move_state::moving;
  bool operator==(const quarantine_move&) const = default;
};

/// The record's text, and the moves read back from it. A line that does
/// not read as a move is left out (and counted in `unreadable`).
std::string format_move_journal(const std::vector<quarantine_move>& moves);
std::vector<quarantine_move> parse_move_journal(std::string_view text, std::size_t* unreadable = nullptr);

class move_journal {
public:
  /// The record in the SCANNED folder `scanned_dir`.
  explicit move_journal(std::string_view scanned_dir);

  std::vector<quarantine_move> load(dos_system& dos, std::size_t* unreadable = nullptr) const;
  /// Puts a move on record, in place of one of the same upload.
  step_status put(dos_system& dos, const quarantine_move& move) const;
  /// Takes the move of an upload off the record.
  step_status drop(dos_system& dos, std::string_view upload) const;
  /// Replaces the record with these moves (none: it is removed).
  step_status rewrite(dos_system& dos, const std::vector<quarantine_move>& moves) const;
  const std::string& path() const { return path_; }

private:
  std::string path_;  // empty when it would not fit
};

/// The board's file moved to where the move says, in its two steps; false,
/// and `why`, when a step could not be taken. The upload is then still on
/// the board, whole.
bool stage_quarantine_move(quarantine_move& move, std::string& why);
bool finish_quarantine_move(dos_system& dos, const quarantine_move& move, std::string& why);

/// The note left beside an upload in quarantine, under a name of its own
/// ("<name>.txt", "<name>.1.txt", ...).
void leave_note_beside(const std::string& host_path, const std::string& text);

/// Finishes the moves earlier runs left on record: a move a stopped run
/// had begun, one that failed, and one the sysop's log has not said. What
/// it did goes to `tell`, a line each, which says whether the sysop's log
/// took it: a move leaves the record only once the log has said it.
/// Uploads that are to be checked again (they changed since they were
/// found infected) go in `recheck`.
void settle_quarantine_moves(dos_system& dos, const move_journal& journal,
                             const std::function<bool(const std::vector<std::string>&)>& tell,
                             std::vector<std::string>& recheck);

}  // namespace krondell
