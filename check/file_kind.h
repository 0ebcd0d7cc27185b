// The kinds of files worth checking, and the archive tools they depend on.
#pragma once

#include <string_view>

namespace krondell {

enum class FileKind : int {
  none = 0,  // passed over
  zip = 1,
  arc = 2,
  exe = 3,
  com = 4,
  archive = 5,      // another archive kind, unpacked by its rule's command
  unpackable = 6,   // an archive kind no tool here unpacks: scanned as itself, never clean
  plain = 7,        // no archive kind: scanned as itself
};

/// Which unpackers the run found.
struct tool_set {
  bool unzip = false;  // PKUNZIP.EXE
  bool unarc = false;  // PKXARC.EXE
};

/// The kind of a file, from the text after the first '.' of its name.
FileKind file_kind(std::string_view path, tool_set tools);

}  // namespace krondell
