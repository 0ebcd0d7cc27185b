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

/// The identity of the regular file at a host path now; nothing when no
/// regular file is there.
std::optional<file_identity> host_identity_now(const std::string& host_path);

/// Copies the file at host path `from` into the host folder `folder` under
/// `name` ("name.1", "name.2", ... when that is taken), never over an entry
/// there and never as a partial copy under that name: the bytes go under
/// "<name>.moving" first, synced to the disk, and take the name only when
/// their SHA-256 is `sha256` (the bytes a check judged). The path the copy
/// took; nothing, and `why`, when it could not be made.
std::optional<std::string> copy_into_folder(const std::string& from, const std::string& name, const std::string& folder,
                                            std::string_view sha256, std::string& why);

}  // namespace krondell
