// The DOS path texts a run builds: what fits in 80 characters, and the
// long host names taken under their DOS names when they do not.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "dir_search.h"

namespace krondell {

class dos_system;
class console;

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

}  // namespace krondell
