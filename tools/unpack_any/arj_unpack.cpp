#include "arj_unpack.h"

#include <climits>
#include <string>

#include "arj_reader.h"
#include "file_input.h"
#include "unpack_member.h"

namespace krondell {

void unpack_arj(unpack_dest& dest, std::FILE* file, std::uint64_t offset) {
  if (offset > static_cast<std::uint64_t>(LONG_MAX) || std::fseek(file, static_cast<long>(offset), SEEK_SET) != 0) {
    dest.not_unpacked("(archive)", "cannot read the archive");
    return;
  }
  file_input input(file);
  arj_reader reader(input);
  if (unpack_members(dest, reader) == header_status::not_archive) dest.not_unpacked("(archive)", "not an ARJ archive");
}

}  // namespace krondell
