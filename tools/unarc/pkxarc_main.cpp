// PKXARC.EXE: unpacks an ARC archive into a folder (PKXARC archive destdir).
#include <cstdio>
#include <string>

#include "arc_reader.h"
#include "dos_paths.h"
#include "file_input.h"
#include "unpack_dest.h"
#include "unpack_member.h"

namespace krondell {
namespace {

// As SEA's ARC named its methods.
std::string arc_method_name(int method) {
  switch (method) {
    case 1: case 2: return "stored";
    case 3: return "packed";
    case 4: return "squeezed";
    case 5: case 6: case 7: case 8: return "crunched";
    case 9: return "squashed";
    default: return "method " + std::to_string(method);
  }
}

int unpack(dos_system& dos, const std::string& archive, const std::string& folder) {
  unpack_dest dest(dos, archive, folder, limits_from_environment());
  if (!dest.ready()) return unpack_unreadable;
  std::FILE* file = open_archive(dos, archive);
  if (file == nullptr) return unpack_unreadable;
  file_input input(file);
  arc_reader reader(input);
  arc_entry entry{};
  arc_header_status header = arc_header_status::entry;
  bool first = true;
  while ((header = reader.next(entry)) == arc_header_status::entry) {
    first = false;
    if (!unpack_member(dest, reader, entry, entry.name, entry.original_size, arc_method_name(entry.method))) break;
  }
  std::fclose(file);
  if (first && header == arc_header_status::not_arc) {
    dos.out().printf("%s is not an ARC archive\n", archive.c_str());
    return dest.unreadable("not an ARC archive");
  }
  if (header == arc_header_status::corrupt || header == arc_header_status::truncated)
    dest.not_unpacked("(archive)", header == arc_header_status::corrupt ? "damaged archive" : "truncated archive");
  if (reader.damaged()) dest.not_unpacked("(archive)", "damaged archive: bytes between entries");
  const int code = dest.conclude();
  // Read to its end mark with nothing wrong and no entry: it holds no file.
  if (code != unpack_all || dest.unpacked() != 0) return code;
  dos.out().printf("%s holds no file to unpack\n", archive.c_str());
  return unpack_no_files;
}

}  // namespace
}  // namespace krondell

int main(int argc, char** argv) { return krondell::unpack_tool_main(argc, argv, "PKXARC", krondell::unpack); }
