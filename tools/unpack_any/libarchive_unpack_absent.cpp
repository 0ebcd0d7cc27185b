// The build without libarchive (Windows, where no mingw libarchive is at
// hand): RAR, 7Z, CAB, TAR, CPIO, ISO 9660 and the single-stream kinds are
// never unpacked, so they leave evidence and their upload never reads clean.
#include "libarchive_unpack.h"

#include <string>

namespace krondell {

void unpack_with_libarchive(unpack_dest& dest, std::FILE*, std::uint64_t, archive_kind kind,
                            const std::string& stream_name, libarchive_listing*) {
  const std::string member = is_single_stream(kind) ? stream_name : std::string("(archive)");
  dest.not_unpacked(member, std::string(archive_kind_name(kind)) + " is not unpacked by this build (no libarchive)");
}

}  // namespace krondell
