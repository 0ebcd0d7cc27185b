// Uploads whose check did not complete (KRONDELL.ERR beside the log). The
// search takes them last, so one bad upload never blocks the rest.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "run_stop.h"

namespace krondell {

class dos_system;

class retry_list {
public:
  /// The list in the SCANNED folder `scanned_dir`.
  explicit retry_list(std::string_view scanned_dir);

  /// The listed paths, in their order; none when the list's path does not
  /// fit or it cannot be read.
  std::vector<std::string> load(dos_system& dos) const;
  /// Puts a path at the end of the list (once): the list runs from the
  /// upload tried least recently to the one tried last, so uploads that
  /// never unpack take turns.
  step_status remember(dos_system& dos, std::string_view upload) const;
  /// Takes a path off the list.
  step_status forget(dos_system& dos, std::string_view upload) const;
  /// Drops listed files that are gone.
  step_status prune(dos_system& dos) const;

private:
  step_status rewrite(dos_system& dos, const std::vector<std::string>& paths) const;
  std::optional<std::string> path_;  // empty when the path would not fit
};

}  // namespace krondell
