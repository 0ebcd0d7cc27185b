// The checked-files log (KRONDELL.001): its lines are the DOS paths of the
// uploads checked, in one group per watched directory with an empty line
// between groups.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "dir_list.h"
#include "run_stop.h"

namespace krondell {

class dos_system;
class tool_runner;

/// A log's lines as they are read: pieces of at most 79 characters, each
/// with its newline when the newline fitted. A log is kept as its text (as
/// text-mode reads give it) and taken apart into pieces as it is read.
using log_lines = std::vector<std::string>;

/// Where a pass writes its text.
using text_sink = std::function<void(std::string_view)>;

/// Calls `visit` with each piece a 79-character line read makes of `text`.
void for_each_piece(std::string_view text, const text_sink& visit);
/// The same pieces, kept.
log_lines pieces_of(std::string_view text);

/// Lines handed one by one to a sink: a log read from its file as it is
/// walked, or a text in memory.
using line_source = std::function<void(const text_sink&)>;
line_source lines_of_text(std::string_view text);

/// Regroups lines as they come: an empty line is written each time they
/// move on to the next directory of `dirs`.
class regrouper {
public:
  regrouper(const dir_table& dirs, text_sink sink) : dirs_(dirs), sink_(std::move(sink)) {}
  void add(std::string_view line);

private:
  const dir_table& dirs_;
  text_sink sink_;
  std::size_t index_ = 0;
};

/// The lines of `text`, regrouped.
std::string regroup(std::string_view text, const dir_table& dirs);

/// The lines of each watched directory, in the log's order; a directory
/// listed twice gets its lines once, in its first group.
std::vector<log_lines> group_by_directory(const line_source& lines, const dir_table& dirs);

/// The watched directories, by index, whose folders are as they were when
/// a pass found every file of theirs in the log and every line of theirs a
/// file there (nothing_new_note.h); empty when none are known to be.
using unchanged_dirs = std::vector<bool>;

class scanned_log {
public:
  scanned_log(std::string path, dir_table dirs) : path_(std::move(path)), dirs_(std::move(dirs)) {
    watched_ = dirs_.size();
  }
  /// A log whose groups also keep the lines of directories past the limit
  /// of those watched: listed, never searched, never dropped.
  /// Lines under a former text of a watched directory are read as lines
  /// under the text it is watched under now.
  scanned_log(std::string path, const dir_list& dirs)
      : path_(std::move(path)), dirs_(dirs.watched), formers_(dirs.formers) {
    watched_ = dirs_.size();
    dirs_.insert(dirs_.end(), dirs.beyond_limit.begin(), dirs.beyond_limit.end());
  }

  const std::string& path() const { return path_; }
  /// Every directory with a group: the watched ones first.
  const dir_table& dirs() const { return dirs_; }
  /// How many of them are watched (searched, and sorted).
  std::size_t watched() const { return watched_; }

  /// Whether the log is there (a run without one is a first run).
  bool exists(dos_system& dos) const;
  /// The log's lines, read from the file as they are walked; none when it
  /// cannot be read.
  line_source lines(dos_system& dos) const;
  /// Opens the log in `mode` ("a" makes it, "a+" also drops a trailing
  /// Ctrl-Z) and closes it again: the run's claim on the log before a check.
  step_status open_for_check(dos_system& dos, std::string_view mode) const;
  /// Drops the lines of files that are gone, upper-cases the rest and
  /// regroups the log. The lines of a directory marked in `unchanged` are
  /// kept without a look: its folder is as it was when a pass last found
  /// each of them there. Any mark also says the log is as that pass left
  /// it: when every other line still names a file, it stays as it is.
  step_status prune(dos_system& dos, const unchanged_dirs& unchanged = {}) const;
  /// Appends one checked upload.
  step_status record(dos_system& dos, std::string_view upload) const;
  /// Appends one checked upload, on the disk before it returns: a backlog
  /// appends each and sorts the log once at its end, and a run stopped
  /// before that finds every line (sort puts them in their groups).
  step_status record_durably(dos_system& dos, std::string_view upload) const;
  /// Takes an upload's lines out (case-blind), for one to be checked
  /// again; the log is left as it is when it holds none.
  step_status forget(dos_system& dos, std::string_view upload) const;
  /// Puts the log back into directory groups, each sorted by the sort
  /// filter when it can be found. A group already in the filter's order is
  /// what the filter would give back: it is kept as it stands, unless
  /// `every_group` asks for the filter on every group.
  enum class filter_use { where_order_broke, every_group };
  step_status sort(dos_system& dos, tool_runner& tools, filter_use use = filter_use::where_order_broke) const;

private:
  std::string path_;
  dir_table dirs_;
  former_dir_texts formers_;
  std::size_t watched_ = 0;
};

/// Replaces a file with new text (whole, or not at all).
step_status replace_file(dos_system& dos, std::string_view path, std::string_view text);
/// The same, with the text written by `produce`; a stop it returns leaves
/// the file as it was.
step_status replace_file_with(dos_system& dos, std::string_view path,
                              const std::function<step_status(const text_sink&)>& produce);

/// The pruning pass over another list of paths (the list of uploads whose
/// check did not complete), without the grouping.
step_status prune_path_list(dos_system& dos, std::string_view path);

}  // namespace krondell
