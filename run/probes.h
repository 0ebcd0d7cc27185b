// The scratch directory: checked before the run, emptied after it.
#pragma once

#include <string>
#include <string_view>

#include "run_stop.h"

namespace krondell {

class dos_system;

/// Goes through when the scratch directory exists and holds no normal
/// file; else the stop that says why ("Error finding", after "DRIVE NOT
/// READY" or "Path too long" when one of those was the cause, or "not
/// empty"). A folder that holds what a run that has stopped left under its
/// mark (scratch_mark_path) is emptied first, and said ("Emptied the
/// scratch folder a stopped run left"); anything else in it is "not empty".
/// `locked`: this run holds the folder's lock (folder_lock).
step_status check_scratch_dir(dos_system& dos, std::string_view scratch_dir, bool locked = false);

/// Marks the scratch directory as this run's while it works there: the
/// host, the process and its start, in a file of a name no unpacked member
/// takes. False when the mark cannot be written.
bool mark_scratch_dir(dos_system& dos, std::string_view scratch_dir);

/// Where the mark of a scratch directory is.
std::string scratch_mark_path(std::string_view scratch_dir);

/// Takes the mark away when it is all the directory holds: a run that
/// stops early leaves the directory as it found it.
void unmark_scratch_dir(dos_system& dos, std::string_view scratch_dir);

/// Deletes the normal files of the directory, and the parts a backlog's
/// checks had (scratch_part_name), the mark last, and only when nothing
/// else is left.
void empty_scratch_dir(dos_system& dos, std::string_view scratch_dir);

/// The most checks a backlog makes at once: each has parts of its own in
/// the scratch folder.
constexpr std::size_t max_scratch_parts = 32;
/// The DOS name of the part of check `number` (1 to max_scratch_parts):
/// "_J01" for what it unpacks and scans, "_R01" for what it writes beside
/// that and never scans (its report, its output).
std::string scratch_part_name(std::size_t number, bool for_report);
/// Deletes the normal files of a folder a check works in (the mark of a
/// scratch folder kept) and its second readers' folder.
void clear_check_files(dos_system& dos, std::string_view folder);

}  // namespace krondell
