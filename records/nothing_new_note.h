// The note a run leaves when it found nothing new to check: the stamps of
// everything that outcome rested on. A later run that finds every one of
// them as it was, with the same DIRS.TXT, drives and log, would walk the
// same listings to the same outcome, so it says so at once instead of
// pruning the log and walking every watched folder again.
//
// The note is a hint and never more: one that cannot be read, is damaged,
// or was written by another version is ignored, and a run that uses it
// does only what the full pass would have found. It is written only when
// the pass read no entry's details afresh (hidden entries kept from an
// earlier run, uploads not yet in the log: what folder stamps do not
// show) and every stamp it holds is settled (see listing_settled).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dir_list.h"
#include "dos_system.h"

namespace krondell {

/// The note's name, in the SCANNED folder.
constexpr std::string_view nothing_new_note_name = "KRONDELL.NIL";

struct stamped_path {
  std::string host_path;
  listing_stamp stamp;
  bool operator==(const stamped_path& other) const;
};

struct nothing_new_note {
  std::uint64_t key = 0;                    // board_key of the run
  listing_stamp log;                        // the checked-files log
  std::optional<listing_stamp> retry_list;  // none when there was no retry list
  std::vector<std::string> watched;         // the host folder of each watched directory, in order
  std::vector<stamped_path> folders;        // every other folder whose listing the outcome rests on
  bool operator==(const nothing_new_note& other) const;
};

/// What the pass's outcome depends on besides the stamped files and
/// folders: the program's version, the log's DOS path, the directory
/// table, where each drive lies and the current folder.
std::uint64_t board_key(std::string_view log_path, const dir_list& dirs, const std::vector<std::string>& drive_roots,
                        std::string_view current_folder);

/// The note as text; none when a path in it could not be told apart from
/// the text around it (a line break in a host name).
std::optional<std::string> note_text(const nothing_new_note& note);
/// The note a text holds; none when it is damaged or from another version.
std::optional<nothing_new_note> parse_note(std::string_view text);

/// Whether a stamp taken then still stands for the thing stamped now.
bool stamp_holds(const listing_stamp& noted, const std::optional<listing_stamp>& now);

}  // namespace krondell
