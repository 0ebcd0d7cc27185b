// Existence probes over the directory search, and the text helpers every
// layer uses on DOS paths and log lines. Nothing here knows about a run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dir_search.h"

namespace krondell {

class dos_system;
class console;
class text_file;

/// What one probe met. A drive that is not ready is the answer of the probe
/// that found it so, never a state left behind for later probes to see.
struct probe_result {
  bool found = false;
  bool drive_not_ready = false;
  bool critical_error = false;  // any critical error, drive_not_ready included
};

/// A normal file matching `path` (wildcards allowed); `record` holds it.
probe_result probe_file(dos_system& dos, std::string_view path, find_record& record);
probe_result probe_file(dos_system& dos, std::string_view path);
/// A file or folder matching `path`.
probe_result probe_entry(dos_system& dos, std::string_view path);

/// The critical-error vector of a run: notes nothing and fails the call
/// that met the error, never prompting.
void install_fail_without_prompting(dos_system& dos);

/// Largest path text the run builds: 80 characters.
constexpr std::size_t max_dos_path = 80;

/// `base` followed by `text` when the result fits in a DOS path; else
/// nothing and `base` is left as it was.
bool append_limited(std::string& base, std::string_view text);

/// `base` followed by `text`; when that is longer than a DOS path, `base`
/// (an existing entry) under its DOS names, as DOS programs saw it (every
/// long component as its alias), followed by `text`. False, and `base` as
/// it was, when neither fits.
bool append_fitting(dos_system& dos, std::string& base, std::string_view text);

/// A path as given when it fits a DOS path, else under its DOS names when
/// those fit; nothing when neither does.
std::optional<std::string> fitting_path(dos_system& dos, std::string_view path);

/// A folder's path with room for "\NAME.EXT" (any 8.3 name) within a DOS
/// path: as given when there is room, else under its DOS names when those
/// leave it.
std::string with_room_for_names(dos_system& dos, std::string_view folder);

/// Says on the console that `base` + `text` would not fit.
void say_path_too_long(console& out, std::string_view base, std::string_view text);

/// append_limited, saying so on the console when it does not fit.
bool append_or_say(console& out, std::string& base, std::string_view text);

/// A folder path followed by the name `record` found ("C:\UP" + "GAME.ZIP"
/// is "C:\UP\GAME.ZIP"), said on the console when too long.
bool with_found_name(console& out, std::string_view folder_with_separator, const find_record& record,
                     std::string& path);

/// True when `needle` is not empty and occurs in `haystack`.
bool contains(std::string_view haystack, std::string_view needle);

/// True when a log line (its newline aside) is a file directly in `dir`:
/// the directory's text, a backslash, and a name with no further separator.
bool in_directory(std::string_view line, std::string_view dir);

/// A line without its newline and whatever follows it.
std::string_view without_newline(std::string_view line);

/// Text up to its first NUL byte: how the fixed buffers of the DOS program
/// saw a line that holds one.
std::string_view up_to_nul(std::string_view text);

/// Every line of a text file in the pieces the DOS program read: at most 79
/// characters each, the newline included when it fits.
std::vector<std::string> read_pieces(text_file& file);

/// What is left of a text file, as its text-mode reads give it; with
/// `max_lines`, no more than that many lines.
std::string read_rest(text_file& file, std::size_t max_lines = SIZE_MAX);

/// The next piece of `text` from `at` as a 79-character line read takes it;
/// false at the end.
bool next_piece(std::string_view text, std::size_t& at, std::string& piece);

/// The letters a to z upper-cased; every other byte as it is.
std::string dos_upper_text(std::string_view text);

}  // namespace krondell
