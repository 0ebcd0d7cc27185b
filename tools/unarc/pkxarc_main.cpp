// PKXARC.EXE: unpacks an ARC archive into a folder (PKXARC archive destdir).
#include <cstdio>
#include <string>

#include "arc_reader.h"
#include "file_input.h"
#include "unpack_dest.h"
#include "unpack_member.h"

namespace krondell {
namespace {

int unpack(dos_system& dos, const std::string& archive, const std::string& folder) {
  unpack_dest dest(dos, archive, folder, limits_from_environment());
  if (!dest.ready()) return unpack_unreadable;
  std::FILE* file = open_archive(dos, archive);
  if (file == nullptr) return unpack_unreadable;
  file_input input(file);
  arc_reader reader(input);
  const header_status end = unpack_members(dest, reader);
  std::fclose(file);
  if (end == header_status::not_archive) {
    dos.out().printf("%s is not an ARC archive\n", archive.c_str());
    return dest.unreadable("not an ARC archive");
  }
  const int code = dest.conclude();
  // Read to its end mark with nothing wrong and no entry: it holds no file.
  if (code != unpack_all || dest.unpacked() != 0) return code;
  dos.out().printf("%s holds no file to unpack\n", archive.c_str());
  return unpack_no_files;
}

}  // namespace
}  // namespace krondell

int main(int argc, char** argv) { return krondell::unpack_tool_main(argc, argv, "PKXARC", krondell::unpack); }
