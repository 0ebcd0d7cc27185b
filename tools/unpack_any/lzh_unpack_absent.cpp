// The build without liblhasa (Windows, where no mingw liblhasa is at hand):
// an LZH archive is never unpacked, so it leaves evidence and its upload
// never reads clean.
#include "lzh_unpack.h"

namespace krondell {

void unpack_lzh(unpack_dest& dest, std::FILE*, std::uint64_t) {
  dest.not_unpacked("(archive)", "LZH is not unpacked by this build (no liblhasa)");
}

}  // namespace krondell
