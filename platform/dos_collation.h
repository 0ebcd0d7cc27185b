// The order of the DOS sort filter: lines compare with a-z taken as A-Z and
// every other byte as it is; a line that is a prefix of another comes first.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace krondell {

inline unsigned char dos_collation_key(char ch) {
  const auto byte = static_cast<unsigned char>(ch);
  return (byte >= 'a' && byte <= 'z') ? static_cast<unsigned char>(byte - 'a' + 'A') : byte;
}

inline bool dos_collates_before(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const unsigned char x = dos_collation_key(a[i]);
    const unsigned char y = dos_collation_key(b[i]);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

}  // namespace krondell
