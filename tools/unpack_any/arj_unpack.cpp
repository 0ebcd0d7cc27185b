#include "arj_unpack.h"

#include <climits>
#include <string>

#include "arj_reader.h"
#include "file_input.h"
#include "unpack_member.h"

namespace krondell {
namespace {

const char* header_reason(arj_header_status status) {
  switch (status) {
    case arj_header_status::not_arj: return "not an ARJ archive";
    case arj_header_status::truncated: return "truncated archive";
    default: return "damaged archive";
  }
}

// Why a member is not decoded, when it is not.
const char* member_reason(arj_member member) {
  switch (member) {
    case arj_member::encrypted: return "garbled (encrypted with a password)";
    case arj_member::split: return "split over several volumes";
    case arj_member::unsupported: return "unsupported method or file type";
    default: return nullptr;
  }
}

}  // namespace

void unpack_arj(unpack_dest& dest, std::FILE* file, std::uint64_t offset) {
  if (offset > static_cast<std::uint64_t>(LONG_MAX) || std::fseek(file, static_cast<long>(offset), SEEK_SET) != 0) {
    dest.not_unpacked("(archive)", "cannot read the archive");
    return;
  }
  file_input input(file);
  arj_reader reader(input);
  arj_entry entry{};
  arj_header_status header = arj_header_status::entry;
  while ((header = reader.next(entry)) == arj_header_status::entry) {
    const std::string name(entry.stored_name());
    if (const char* why = member_reason(entry.member)) {
      reader.skip(entry);
      dest.not_unpacked(name, why);
      continue;
    }
    if (!unpack_member(dest, reader, entry, name, entry.original_size, "arj" + std::to_string(entry.method))) return;
  }
  if (header != arj_header_status::end) dest.not_unpacked("(archive)", header_reason(header));
  if (reader.archive().multi_volume()) dest.not_unpacked("(archive)", "one volume of several");
}

}  // namespace krondell
