// PKXARC.EXE: unpacks an ARC archive into a folder (PKXARC archive destdir).
#include <cstdio>
#include <string>

#include "arc_reader.h"
#include "dos_paths.h"
#include "file_input.h"
#include "unpack_dest.h"

namespace krondell {
namespace {

const char* reason_of(decode_status status) {
  switch (status) {
    case decode_status::corrupt: return "damaged data";
    case decode_status::truncated: return "truncated data";
    case decode_status::bad_crc: return "CRC error (damaged or encrypted)";
    case decode_status::unsupported: return "unsupported method";
    case decode_status::stopped: return "write refused";
    default: return "not unpacked";
  }
}

int unpack(dos_system& dos, const std::string& archive, const std::string& folder) {
  std::string host_archive;
  const resolved_path source = resolve_dos_path(dos, archive);
  if (source.status != resolve_status::found || (source.entry->attributes & attr::directory) != 0) {
    dos.out().printf("Cannot find %s\n", archive.c_str());
    return unpack_unreadable;
  }
  host_archive = source.host_path();
  unpack_dest dest(dos, archive, folder, limits_from_environment());
  if (!dest.ready()) return unpack_unreadable;
  std::FILE* file = std::fopen(host_archive.c_str(), "rb");
  if (file == nullptr) {
    dos.out().printf("Cannot read %s\n", archive.c_str());
    return unpack_unreadable;
  }
  file_input input(file);
  arc_reader reader(input);
  arc_entry entry{};
  arc_header_status header = arc_header_status::entry;
  bool first = true;
  while ((header = reader.next(entry)) == arc_header_status::entry) {
    first = false;
    auto writer = dest.begin(entry.name, entry.original_size);
    if (!writer) {
      reader.skip(entry);
      if (dest.over_limit()) break;
      continue;
    }
    const decode_status status = reader.extract(entry, *writer);
    const bool limit = writer->limit_hit();
    if (dest.finish(std::move(writer), status == decode_status::ok)) continue;
    if (limit) {
      dest.limit_reached(entry.name, "larger than the unpack limit");
      break;
    }
    dest.not_unpacked(entry.name, reason_of(status));
  }
  std::fclose(file);
  if (first && header == arc_header_status::not_arc) {
    dos.out().printf("%s is not an ARC archive\n", archive.c_str());
    return dest.unreadable("not an ARC archive");
  }
  if (header == arc_header_status::corrupt || header == arc_header_status::truncated)
    dest.not_unpacked("(archive)", header == arc_header_status::corrupt ? "damaged archive" : "truncated archive");
  if (reader.damaged()) dest.not_unpacked("(archive)", "damaged archive: bytes between entries");
  return dest.conclude();
}

}  // namespace
}  // namespace krondell

int main(int argc, char** argv) {
  krondell::dos_system dos;
  if (argc < 3) {
    dos.out().write("Usage: PKXARC archive destdir\n");
    return krondell::unpack_unreadable;
  }
  const int code = krondell::unpack(dos, argv[1], argv[2]);
  dos.out().flush();
  return code;
}
