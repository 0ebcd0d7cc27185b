#include "unpack_member.h"

#include <utility>

namespace krondell {

bool unpack_member(unpack_dest& dest, member_reader& reader, const member_header& header) {
  auto writer = dest.begin(header.name, header.size, header.method);
  if (!writer) {
    reader.skip();
    return !dest.over_limit();
  }
  const decode_status status = reader.extract(*writer);
  const bool limit = writer->limit_hit();
  if (dest.finish(std::move(writer), status == decode_status::ok)) return true;
  if (limit) {
    dest.limit_reached(header.name, "larger than the unpack limit");
    return false;
  }
  dest.not_unpacked(header.name, unpack_reason(status));
  return true;
}

header_status unpack_members(unpack_dest& dest, member_reader& reader) {
  member_header header;
  header_status status = header_status::entry;
  while ((status = reader.next(header)) == header_status::entry) {
    if (header.refused != nullptr) {
      reader.skip();
      dest.not_unpacked(header.name, header.refused);
      continue;
    }
    if (!unpack_member(dest, reader, header)) break;
  }
  if (status == header_status::not_archive) return status;
  if (status == header_status::corrupt) dest.not_unpacked("(archive)", "damaged archive");
  if (status == header_status::truncated) dest.not_unpacked("(archive)", "truncated archive");
  if (const char* note = reader.walk_note(status)) dest.not_unpacked("(archive)", note);
  return status;
}

}  // namespace krondell
