// Content detection, the search for every archive inside a file, the RAR
// header walk and the cabinet directory walk: any bytes, as a whole file
// and behind a self-extractor's program.
#include <cstddef>
#include <cstdint>
#include <span>

#include "archive_inside.h"
#include "archive_kind.h"
#include "cab_scan.h"
#include "fuzz_io.h"
#include "rar_scan.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace krondell;
  const std::span<const std::uint8_t> bytes(data, size);
  // A file shorter than the bytes given is looked at only as far as it goes.
  if (size > 0)
    fuzz::require(detect_archive_kind(bytes, size - 1) == detect_archive_kind(bytes.first(size - 1), size - 1));
  const found_archive inside = find_self_extractor_archive(bytes, size);
  fuzz::require(inside.kind == archive_kind::unknown || inside.offset < size);
  // A header found behind a stub checks where it was found, and inside
  // the file as a whole the search finds one no later than that.
  if (inside.kind != archive_kind::unknown && inside.kind != archive_kind::arj) {
    fuzz::require(checked_header_at(bytes, static_cast<std::size_t>(inside.offset), size - inside.offset) ==
                  inside.kind);
  }
  memory_source whole(data, size);
  const found_archive anywhere = find_archive_inside(whole);
  const bool at_start = anywhere.kind == archive_kind::uuencode || anywhere.kind == archive_kind::squeezed;
  fuzz::require(anywhere.kind == archive_kind::unknown || (at_start && anywhere.offset == 0) ||
                (anywhere.offset > 0 && anywhere.offset < size));
  if (anywhere.kind != archive_kind::unknown && anywhere.kind != archive_kind::arj &&
      anywhere.kind != archive_kind::zip && !at_start) {
    fuzz::require(checked_header_at(bytes, static_cast<std::size_t>(anywhere.offset), size - anywhere.offset) ==
                  anywhere.kind);
  }
  // Every archive inside: in file order, each one checking where it was
  // found, within the cap; none when the first answer is none.
  const archives_inside all = find_archives_inside(whole);
  fuzz::require(all.archives.size() <= inside_archives_max && (!all.more || !all.archives.empty()));
  fuzz::require((anywhere.kind == archive_kind::unknown) == all.archives.empty());
  for (std::size_t i = 0; i < all.archives.size(); ++i) {
    const found_archive& one = all.archives[i];
    fuzz::require(one.offset < size || (one.offset == 0 && all.archives.size() == 1));
    if (i > 0) fuzz::require(all.archives[i - 1].offset < one.offset);
    if (one.kind == archive_kind::arj || one.kind == archive_kind::zip || one.kind == archive_kind::uuencode ||
        one.kind == archive_kind::squeezed)
      continue;
    fuzz::require(checked_header_at(bytes, static_cast<std::size_t>(one.offset), size - one.offset) == one.kind);
  }

  memory_source source(data, size);
  const rar_scan_result scan = scan_rar_headers(source, inside.kind == archive_kind::unknown ? 0 : inside.offset);
  fuzz::require(scan.members.size() <= rar_members_max);
  for (const auto& member : scan.members)
    fuzz::require(member.name.size() <= rar_name_max && member.copy_of.size() <= rar_name_max);
  fuzz::require(scan.rar || (scan.members.empty() && !scan.damaged && !scan.headers_encrypted));

  const cab_scan_result cab = scan_cab_directory(source, inside.kind == archive_kind::unknown ? 0 : inside.offset);
  // Each file entry takes at least 17 bytes of the file.
  fuzz::require(cab.members.size() <= size / 17);
  for (const auto& member : cab.members) fuzz::require(member.name.size() <= cab_name_max);
  fuzz::require(cab.cab || (cab.members.empty() && !cab.damaged));
  return 0;
}
