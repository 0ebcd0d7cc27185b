// The watched directories, from DIRS.TXT in the current directory.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "run_stop.h"

namespace krondell {

class dos_system;

/// At most this many directories are watched. (The DOS program had room for
/// 64; boards with hundreds of file areas are common.)
constexpr std::size_t max_watched_dirs = 4096;

/// The watched directories in DIRS.TXT's order, upper-cased.
using dir_table = std::vector<std::string>;

/// What DIRS.TXT lists: the watched directories, and those past the limit,
/// which are not watched but whose log lines are kept.
struct dir_list {
  dir_table watched;
  dir_table beyond_limit;  // upper-cased
};

/// What the rewritten list keeps of one line read.
enum class dir_line_fate {
  accepted,  // exists: watched, written back upper-cased
  kept,      // its drive could not be read: kept as it was, not watched
  dropped,   // names nothing: left out
};

struct dir_table_plan {
  dir_table dirs;
  std::string rewritten;   // the new DIRS.TXT (text, newlines unexpanded)
  dir_table beyond_limit;  // lines after the last watched one, up to an empty line, upper-cased
};

/// Reads the list's text line by line (79-character pieces) until an empty
/// line, the end, or the last directory there is room for, asking `fate`
/// about each line; everything after the reading stopped is kept as it
/// stands.
dir_table_plan plan_dir_table(std::string_view text, const std::function<dir_line_fate(std::string_view)>& fate);

/// Loads the list and writes the cleaned list back; stops when DIRS.TXT is
/// missing, names nothing that exists, or cannot be rewritten. Says how many
/// folders are past the limit, when some are.
step_result<dir_list> load_dir_table(dos_system& dos);

}  // namespace krondell
