// Ambiguities a ZIP's directory reader would otherwise settle silently:
// readers that trust different records see different files, so each is a
// finding for the scanner, and the entries concerned are not unpacked.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "zip_directory.h"

namespace krondell {

struct zip_finding {
  static constexpr std::size_t whole_archive = static_cast<std::size_t>(-1);
  std::size_t entry = whole_archive;  ///< index into the entries, or whole_archive
  std::string reason;
};

/// Checks entries (sorted by local header offset) against their local
/// headers and each other, and the archive's tail for further end records.
std::vector<zip_finding> audit_zip(random_access_input& archive, const std::vector<zip_entry_info>& entries);

}  // namespace krondell
