// A walk over a RAR archive's block headers that finds what libarchive
// does not say: which members are encrypted (libarchive hands out RAR 5
// ciphertext as if it were the data) and whether the headers themselves
// are. It reads headers only, each bounded, and never trusts a size to
// be within the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "random_source.h"

namespace krondell {

/// One file header, in the order libarchive returns the entries.
struct rar_member {
  std::string name;  // as stored, cut at rar_name_max bytes
  bool encrypted = false;
  bool directory = false;
  /// The unpacked size the header records, when it records one.
  std::uint64_t size = 0;
  bool size_known = false;
  /// RAR 5's file copy: the stored name of the member whose bytes this one
  /// holds (empty for any other member). Its header records no data.
  std::string copy_of;
};

struct rar_scan_result {
  bool rar = false;                // a RAR 4 or RAR 5 signature at the start
  int version = 0;                 // 4 or 5
  bool headers_encrypted = false;  // names and all after them need the password
  bool damaged = false;            // a header cut short, malformed or out of the file
  bool members_cut = false;        // more than rar_members_max file headers
  std::vector<rar_member> members;

  bool any_encrypted() const;
};

inline constexpr std::size_t rar_name_max = 1024;
inline constexpr std::size_t rar_members_max = 100000;

/// Walks the headers of the RAR archive starting at `start` of the source.
rar_scan_result scan_rar_headers(random_source& source, std::uint64_t start = 0);

}  // namespace krondell
