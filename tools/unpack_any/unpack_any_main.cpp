// UNPACK.EXE: unpacks the archive kinds other than ZIP and ARC into a
// folder (UNPACK archive destdir), picking the reader by the file's
// content, never by its name; every archive hidden in a file in turn.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "archive_inside.h"
#include "archive_kind.h"
#include "arj_unpack.h"
#include "libarchive_unpack.h"
#include "lzh_unpack.h"
#include "second_reader.h"
#include "squeeze_unpack.h"
#include "stream_name.h"
#include "text_unpack.h"
#include "unpack_dest.h"
#include "zoo_unpack.h"

namespace krondell {
namespace {

std::vector<std::uint8_t> first_bytes(std::FILE* file) {
  std::vector<std::uint8_t> bytes(std::max(detect_window, self_extractor_head));
  bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
  return bytes;
}

std::uint64_t file_size(std::FILE* file) {
  if (std::fseek(file, 0, SEEK_END) != 0) return 0;
  const long end = std::ftell(file);
  return end > 0 ? static_cast<std::uint64_t>(end) : 0;
}

// The archive behind a program's stub among those inside the file (the
// two searches may tell it alike or not), in file order.
void add_behind_stub(archives_inside& inside, const found_archive& behind_stub) {
  std::vector<found_archive>& all = inside.archives;
  if (std::any_of(all.begin(), all.end(), [&](const found_archive& f) { return f.offset == behind_stub.offset; }))
    return;
  all.insert(std::upper_bound(all.begin(), all.end(), behind_stub,
                              [](const found_archive& a, const found_archive& b) { return a.offset < b.offset; }),
             behind_stub);
  if (all.size() > inside_archives_max) {
    all.pop_back();
    inside.more = true;
  }
}

// The archive at the file's start; else every archive inside it, the one
// behind a program's stub among them. `inside` is set when where each sat
// goes on record: always for a file that is no program, for a program
// when more than its own archive is hidden in it.
archives_inside locate_archives(std::FILE* file, const std::vector<std::uint8_t>& bytes, std::uint64_t size,
                                bool& inside) {
  const archive_kind kind = detect_archive_kind(bytes, size);
  if (kind != archive_kind::unknown) return {{{kind, 0}}, false};
  const found_archive behind_stub = find_self_extractor_archive(bytes, size);
  file_source source(file);
  archives_inside found = find_archives_inside(source);
  if (behind_stub.kind == archive_kind::unknown) {
    inside = true;
    return found;
  }
  add_behind_stub(found, behind_stub);
  inside = found.archives.size() > 1;
  return found;
}

// Nothing UNPACK reads: no archive, or a ZIP alone, which is PKUNZIP's.
bool nothing_to_read(const archives_inside& found) {
  return found.archives.empty() || (found.archives.size() == 1 && found.archives.front().kind == archive_kind::zip);
}

void unpack_found(unpack_dest& dest, std::FILE* file, const found_archive& found, const std::string& archive,
                  const std::vector<std::uint8_t>& bytes) {
  if (found.kind == archive_kind::squeezed) {
    unpack_squeezed(dest, file);
  } else if (found.kind == archive_kind::uuencode) {
    if (!unpack_text(dest, file)) dest.not_unpacked("(text)", "no encoded file in it could be read");
  } else if (found.kind == archive_kind::arj) {
    unpack_arj(dest, file, found.offset);
  } else if (found.kind == archive_kind::zoo) {
    unpack_zoo(dest, file, found.offset);
  } else if (found.kind == archive_kind::lzh) {
    // What liblhasa cannot decode is held back for unar.
    dest.hold_unread();
    const std::size_t kept_before = dest.kept().size();
    unpack_lzh(dest, file, found.offset);
    read_what_liblhasa_left(dest, file, found.offset, kept_before, [&] { return lzh_directory(file, found.offset); });
  } else {
    // What libarchive cannot decode of a kind another reader knows is held
    // back for that reader.
    const bool second = !second_readers(found.kind).empty();
    if (second) dest.hold_unread();
    libarchive_listing listing;
    const std::size_t kept_before = dest.kept().size();
    unpack_with_libarchive(dest, file, found.offset, found.kind, single_stream_name(archive, found.kind, bytes),
                           &listing);
    if (second) read_what_libarchive_left(dest, file, found.offset, found.kind, listing, kept_before);
  }
}

std::string where_text(const found_archive& found) {
  return std::string(archive_kind_name(found.kind)) + " at byte " + std::to_string(found.offset);
}

int unpack(dos_system& dos, const std::string& archive, const std::string& folder) {
  unpack_dest dest(dos, archive, folder, limits_from_environment());
  if (!dest.ready()) return unpack_unreadable;
  std::FILE* file = open_archive(dos, archive);
  if (file == nullptr) return unpack_unreadable;
  const std::vector<std::uint8_t> bytes = first_bytes(file);
  bool inside = false;
  const archives_inside found = locate_archives(file, bytes, file_size(file), inside);
  if (nothing_to_read(found)) {
    file_source source(file);
    const bool empty_tar = found.archives.empty() && is_empty_tar(source);
    std::fclose(file);
    if (empty_tar) {
      dos.out().printf("%s is a tar that holds no file\n", archive.c_str());
      return dest.conclude() == unpack_all ? unpack_no_files : unpack_unreadable;
    }
    dos.out().printf("%s is not an archive UNPACK knows\n", archive.c_str());
    return dest.unreadable("not an archive UNPACK knows");
  }
  // Each archive hidden in the file in turn, into the one folder: each
  // member's origin names the archive it came from.
  for (const found_archive& one : found.archives) {
    if (inside && one.offset > 0) dest.set_where(where_text(one));
    unpack_found(dest, file, one, archive, bytes);
  }
  if (found.more) {
    dest.set_where({});
    dest.not_unpacked("(archive)", "more archives than UNPACK unpacks");
  }
  std::fclose(file);
  const int code = dest.conclude();
  // Read to its end with nothing wrong and no file in it (none, or folders
  // only): a sound empty archive.
  if (code != unpack_all || dest.unpacked() != 0) return code;
  dos.out().printf("%s holds no file to unpack\n", archive.c_str());
  return unpack_no_files;
}

}  // namespace
}  // namespace krondell

int main(int argc, char** argv) {
  return krondell::unpack_tool_main(argc, argv, "UNPACK", krondell::unpack);
}
