// The checked-files log: its membership tests, the regrouping pass and the
// pass over the log at the start of a run.
#pragma once

#include <functional>
#include <string_view>

#include "run_state.h"

namespace krondell {

/// True when `needle` is not empty and occurs in `haystack`.
bool contains(std::string_view haystack, std::string_view needle);

/// True when a log line (its newline aside) is a file directly in `dir`:
/// the directory's text, a backslash, and a name with no further separator.
bool in_directory(std::string_view line, std::string_view dir);

/// Where a pass writes its lines.
using line_sink = std::function<void(std::string_view)>;

/// Copies every line of `source` to `target`, writing an empty line each
/// time the lines move on to the next directory of dir_table.
void regroup_pass(run_state& state, text_file& source, const line_sink& target);

/// Drops the lines of files that are gone, upper-cases the rest and
/// regroups the log.
void prune_scanned_log(run_state& state);

/// The same pass over another list of paths (the list of uploads whose
/// check did not complete), without the grouping.
void prune_path_list(run_state& state, std::string_view path);

/// Replaces a file with new text, or stops the run if it cannot be written.
void replace_or_stop(run_state& state, std::string_view path, const std::function<void(const line_sink&)>& produce);

}  // namespace krondell
