// Which uploads the checked-files log lists, as the next-file search sees
// them: for each watched directory, the lines of its first unbroken run.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "dir_list.h"
#include "scanned_log.h"

namespace krondell {

/// Built once from the log's lines (the 79-character pieces the search
/// reads), then answers each look-up in O(1).
class logged_files {
public:
  /// The names of a directory marked in `unasked` are not kept: ask
  /// nothing of it (a search that passes it over, its folder unchanged).
  logged_files(const dir_table& dirs, const line_source& lines, const unchanged_dirs& unasked = {});

  /// True when `candidate` is a line of the first run of dirs[dir_index].
  bool logged(std::size_t dir_index, std::string_view candidate) const;

private:
  std::vector<std::unordered_set<std::string>> runs_;  // file names of each directory's first run
  std::vector<std::string> dir_texts_;
};

}  // namespace krondell
