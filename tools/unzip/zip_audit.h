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
  std::string name;  ///< what the finding is about when not an entry; empty: the archive
};

/// Checks entries (sorted by local header offset) against their local
/// headers and each other, the directory's shape against the end record,
/// the end record against the ZIP64 one, the archive's tail for further end
/// records and the chain of local records for ones no central entry names.
std::vector<zip_finding> audit_zip(random_access_input& archive, const std::vector<zip_entry_info>& entries,
                                   const zip_directory_shape& shape);

/// Whether nothing before the directory is a member only some readers
/// see: no bytes stand before the archive (its offsets need no shift) and
/// every local record signature there starts the local header of one of
/// the entries (sorted by local header offset).
bool only_listed_local_records(random_access_input& archive, const std::vector<zip_entry_info>& entries,
                               const zip_directory_shape& shape);

}  // namespace krondell
