// The exit codes of the unpacking tools (PKUNZIP.EXE, PKXARC.EXE,
// UNPACK.EXE), which the checker reads as their result.
#pragma once

namespace krondell {

enum unpack_exit : int {
  unpack_all = 0,         // everything unpacked
  unpack_partial = 1,     // some entries not unpacked
  unpack_unreadable = 2,  // not an archive, or unreadable
  unpack_limit = 3,       // a limit was hit
  unpack_no_files = 4,    // a sound archive that holds no file (none, or folders only): an empty ARC, ARJ, tar, 7Z...
};

}  // namespace krondell
