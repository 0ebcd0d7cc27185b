// The build without libarchive (Windows, where no mingw libarchive is at
// hand): the methods libarchive would decode are never unpacked, so such an
// entry leaves evidence and its upload never reads clean.
#include <algorithm>
#include <array>

#include "libarchive_entry.h"

namespace krondell {

bool decoded_by_libarchive(int method) {
  constexpr std::array<int, 5> methods{12, 14, 93, 95, 98};  // bzip2, LZMA, Zstandard, XZ, PPMd
  return std::find(methods.begin(), methods.end(), method) != methods.end();
}

decode_status decode_with_libarchive(random_access_input&, const zip_entry_info&, std::uint64_t, byte_output&) {
  return decode_status::unsupported;
}

}  // namespace krondell
