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

/// A watched directory the checked-files log may also name by another
/// text: a line of DIRS.TXT with '/' separators ("/srv/wwiv/files/uploads")
/// was once watched as that line upper-cased, and the log kept its uploads
/// under that text. It is watched now as the DOS path of its drive.
struct former_dir_text {
  std::string former;   // the line upper-cased, as lines logged before name the folder
  std::string watched;  // the text it is watched under now
  bool operator==(const former_dir_text&) const = default;
};
using former_dir_texts = std::vector<former_dir_text>;

/// A log line under a former text of its folder, as the line under the text
/// that folder is watched under now (its line end kept); any other line,
/// and one that would not fit a log line so, as it is.
std::string with_watched_text(std::string_view line, const former_dir_texts& formers);

/// with_watched_text for the lines of a whole log, which come folder by
/// folder: the former texts are compared once for each run of lines of one
/// folder, not for every line.
class watched_text_reader {
public:
  explicit watched_text_reader(const former_dir_texts& formers) : formers_(formers) {}
  std::string line(std::string_view line);

private:
  const former_dir_texts& formers_;
  std::string folder_;                       // the folder of the line before
  const former_dir_text* form_ = nullptr;    // the former text it matched, if any
  bool known_ = false;
};

/// What DIRS.TXT lists: the watched directories, and those past the limit,
/// which are not watched but whose log lines are kept.
struct dir_list {
  dir_table watched;
  dir_table beyond_limit;  // upper-cased
  former_dir_texts formers = {};
};

/// What the rewritten list keeps of one line read.
enum class dir_line_fate {
  accepted,  // exists: watched, written back upper-cased
  kept,      // its drive could not be read: kept as it was, not watched
  dropped,   // names nothing: left out
};

/// What is made of one line read: its fate and, for an accepted line
/// watched under a text other than the line upper-cased, that text (the
/// line is then written back as the sysop wrote it) and the former text
/// the checked-files log may name the directory by.
struct dir_line_reading {
  dir_line_reading(dir_line_fate line_fate) : fate(line_fate) {}  // implicit: a fate alone is a reading
  dir_line_reading(dir_line_fate line_fate, std::string as) : fate(line_fate), watched_as(std::move(as)) {}
  dir_line_fate fate;
  std::string watched_as;  // empty: the line upper-cased
  std::string former;      // the line upper-cased, when the log may name the directory so
};

struct dir_table_plan {
  dir_table dirs;
  std::string rewritten;   // the new DIRS.TXT (text, newlines unexpanded)
  dir_table beyond_limit;  // lines after the last watched one, up to an empty line, upper-cased
  former_dir_texts formers;  // the watched directories the log may name by their lines upper-cased
};

/// Reads the list's text line by line (79-character pieces) until an empty
/// line, the end, or the last directory there is room for, asking `read`
/// about each line; everything after the reading stopped is kept as it
/// stands.
dir_table_plan plan_dir_table(std::string_view text, const std::function<dir_line_reading(std::string_view)>& read);

/// Whether a line of DIRS.TXT is written with '/' separators: a host path
/// ("/srv/wwiv/files/uploads") or a DOS path written so ("../files"). Such
/// a folder is watched under backslashes, so that no path shown mixes the
/// two: a host path as the DOS path, with its drive, of the folder it names.
bool written_with_slashes(std::string_view line);

/// Loads the list and writes the cleaned list back; stops when DIRS.TXT is
/// missing, names nothing that exists, or cannot be rewritten. Says how many
/// folders are past the limit, when some are.
step_result<dir_list> load_dir_table(dos_system& dos);

}  // namespace krondell
