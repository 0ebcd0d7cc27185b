// What tells whether a file is still the one that was read: which file it
// is (device and inode; on Windows the volume serial and file index), its
// size, and the times of its last write and change (nanoseconds since
// 1970; on Windows the last write and the change time). Writing to the
// file, truncating it, or replacing it under its name moves at least one.
#pragma once

#include <cstdint>

namespace krondell {

struct file_identity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  bool operator==(const file_identity&) const = default;
};

}  // namespace krondell
