#include "zoo_unpack.h"

#include <climits>

#include "file_input.h"
#include "unpack_member.h"
#include "zoo_reader.h"

namespace krondell {

void unpack_zoo(unpack_dest& dest, std::FILE* file, std::uint64_t offset) {
  if (offset > static_cast<std::uint64_t>(LONG_MAX) || std::fseek(file, static_cast<long>(offset), SEEK_SET) != 0) {
    dest.not_unpacked("(archive)", "cannot read the archive");
    return;
  }
  file_input input(file);
  zoo_reader reader(input);
  if (unpack_members(dest, reader) == header_status::not_archive) dest.not_unpacked("(archive)", "not a ZOO archive");
}

}  // namespace krondell
