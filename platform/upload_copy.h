// A copy of a file taken through one open handle: what is copied is what
// that handle read, and the file's identity is taken from the same handle
// before its first byte is read, so a later look at the file by its path
// tells whether it is still the file that was copied.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "file_identity.h"

namespace krondell {

class dos_system;

struct taken_copy {
  file_identity source;    // the file copied, as it was when it was opened
  std::string sha256;      // lower-case hex, of the bytes copied
  std::uint64_t size = 0;  // how many bytes were copied
};

/// Copies the regular file at DOS path `from` to a new file at DOS path
/// `to` (never over an entry there), hashing the bytes as they are copied.
/// Nothing when the source cannot be opened or read or the copy cannot be
/// written whole; a partial copy is removed.
std::optional<taken_copy> copy_through_one_handle(dos_system& dos, std::string_view from, std::string_view to);

/// The identity of the regular file at a DOS path now; nothing when no
/// regular file is there.
std::optional<file_identity> identity_now(dos_system& dos, std::string_view path);

}  // namespace krondell
