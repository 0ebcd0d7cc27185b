// What a file holds past its first byte when nothing stands at its start:
// the one search both the checker and UNPACK.EXE make, so a file the
// checker hands to UNPACK is read there as the checker found it.
//
// An archive counts only where a header that checks starts: RAR 4's main
// header by its CRC-16, RAR 5's by its CRC-32, 7Z's start header by its
// CRC-32 and the sizes it states, a cabinet's header by its stated sizes,
// version and counts, an LZH header by its checksum (levels 0 and 1) or
// the sizes of its extended headers (level 2, and its CRC-16 when it has
// one), ARJ's main header by its CRC-32, and a ZIP by its end record: the
// comment it states ending the file, its central directory where the
// record says, opening with a central header. Two marker bytes, or six,
// in a program's code or a picture are no archive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "archive_kind.h"
#include "random_source.h"

namespace krondell {

/// Where archives are looked for: the first MiB of a file (a
/// self-extractor's stub, a disk image's boot area and first files) and
/// its last 64 KiB (where an archive appended to anything ends, and a
/// ZIP's end record stands).
inline constexpr std::uint64_t inside_head_window = std::uint64_t{1} << 20;
inline constexpr std::uint64_t inside_tail_window = std::uint64_t{64} << 10;
/// Bytes after a header's start read to check it (an LZH level 2 header
/// states up to 64 KiB).
inline constexpr std::size_t inside_header_reach = 64 * 1024;

/// The kind of the archive whose header starts at `at` of the bytes and
/// checks, else unknown. `room` is how many bytes of the file there are
/// from `at` on (the bytes may end before the file does); a header whose
/// stated sizes pass the file's end does not check.
archive_kind checked_header_at(std::span<const std::uint8_t> bytes, std::size_t at,
                               std::uint64_t room = std::numeric_limits<std::uint64_t>::max());

/// The archive or encoded text inside a file whose start is no archive
/// (a Squeezed file's header at its start counts here, offset 0):
/// the archive whose checked header starts first within the two windows
/// (archive_kind::zip for a ZIP, which PKUNZIP reads; its offset that of
/// its first local header); else archive_kind::uuencode (offset 0) for a
/// text holding encoded parts (text_parts.h); unknown when it holds
/// neither.
found_archive find_archive_inside(random_source& file);

/// Most archives inside one file UNPACK unpacks: a file that holds more is
/// made to hide things, and the rest is evidence.
inline constexpr std::size_t inside_archives_max = 16;

/// Every archive inside a file whose start is no archive, in file order.
struct archives_inside {
  std::vector<found_archive> archives;
  /// Not every one found is given: more than inside_archives_max (the
  /// first so many are), or more headers than the search gathers.
  bool more = false;
};

/// Every archive find_archive_inside() tells in the two windows, not only
/// the first, in file order: the checked headers of each kind (ARJ's main
/// header: the first in the head, else in the tail), a ZIP by its end
/// record. A header that lies within an LZH found before it (its chain of
/// member headers and data) or within a member of the ZIP (as its central
/// directory in the tail states it) is that archive's: not given again,
/// since unpacking that archive reads those bytes. A Squeezed file, or a
/// text holding encoded parts, is the one answer find_archive_inside gives.
archives_inside find_archives_inside(random_source& file);

/// Whether a program holds ZIP data where a self-extractor keeps it: a
/// local header whose fields are a ZIP's (version, method, a name) in its
/// first MiB, a central header there or in its last 64 KiB, or an end
/// record whose comment ends the file. One with a self-extractor's text
/// and none of them is a program, not a damaged self-extractor.
bool holds_zip_records(random_source& file);

/// A tar that holds nothing: its end blocks alone (zeros, at least two
/// 512-byte blocks, the size a whole number of them), as tar writes it
/// when given no file.
bool is_empty_tar(random_source& file);

}  // namespace krondell
