// The short way through a run that finds nothing new: when the board is as
// the last such run left it (nothing_new_note.h), the log pass and the
// folder walk are skipped, their outcome known.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dos_system.h"
#include "nothing_new_note.h"
#include "run_config.h"
#include "scanned_log.h"

namespace krondell {

/// Where the note lies and what it is checked against, for one run.
struct note_place {
  std::string note_path;   // DOS path, for writing
  std::string note_host;   // host path, for reading
  std::string log_host;    // the checked-files log
  std::string retry_host;  // the retry list
  std::uint64_t key = 0;
  std::vector<std::string> watched;  // host folder of each watched directory
  // Folders the run itself reads or writes every time (the current
  // folder, the chain file's, the records' and the scratch folder): their
  // stamps move with every run, and what the pass needs of them is read
  // anew each time.
  std::vector<std::string> own_folders;
};

/// The place for this run; none when a path does not resolve, or a watched
/// directory is one of the run's own folders (its stamps say nothing then).
std::optional<note_place> note_place_for(dos_system& dos, const run_config& config);

/// What the note vouches for now, when the run is asked what the noting
/// run was asked and the log and the retry list are as that run left them.
struct noted_board {
  bool whole = false;        // every folder as it was: the pass would find nothing new
  unchanged_dirs unchanged;  // the watched directories whose folders are as they were
  std::vector<stamped_path> holding;  // the noted folders as they were
};
noted_board board_as_noted(dos_system& dos, const note_place& place);

/// What the pass began with: the note is left only if the pass changed
/// none of it.
struct pass_start {
  std::optional<listing_stamp> log;
  std::optional<listing_stamp> retry_list;
};
pass_start start_pass(dos_system& dos, const note_place& place);

/// After a pass that found nothing new, leaves the note when the pass left
/// the log and the retry list as they were, and every folder it rests on
/// (the run's own aside) is settled, unchanged since it was read, and had
/// no entry's details read afresh in this run. Folders of the last note
/// that the pass did not look at, being as they were, are noted again.
/// A note that cannot be written is no loss: the next run does the pass.
void note_nothing_new(dos_system& dos, const note_place& place, const pass_start& start, const noted_board& noted);

}  // namespace krondell
