#include "zoo_unpack.h"

#include <climits>
#include <string>

#include "file_input.h"
#include "unpack_member.h"
#include "zoo_reader.h"

namespace krondell {
namespace {

const char* header_reason(zoo_header_status status) {
  switch (status) {
    case zoo_header_status::not_zoo: return "not a ZOO archive";
    case zoo_header_status::truncated: return "truncated archive";
    default: return "damaged archive";
  }
}

}  // namespace

void unpack_zoo(unpack_dest& dest, std::FILE* file, std::uint64_t offset) {
  if (offset > static_cast<std::uint64_t>(LONG_MAX) || std::fseek(file, static_cast<long>(offset), SEEK_SET) != 0) {
    dest.not_unpacked("(archive)", "cannot read the archive");
    return;
  }
  file_input input(file);
  zoo_reader reader(input);
  zoo_entry entry{};
  zoo_header_status header = zoo_header_status::entry;
  while ((header = reader.next(entry)) == zoo_header_status::entry) {
    const std::string name = zoo_stored_name(entry);
    if (!unpack_member(dest, reader, entry, name, entry.original_size, "zoo" + std::to_string(entry.method))) return;
  }
  if (header != zoo_header_status::end) dest.not_unpacked("(archive)", header_reason(header));
}

}  // namespace krondell
