// The archive formats a board receives, in one table both the checker and
// UNPACK.EXE read: each format's extensions, the marks (bytes at an offset)
// that tell it by content, and the program that unpacks it. The checker
// builds its default kinds from it (KINDS.TXT changes them there); UNPACK
// picks its reader by the same marks, in the table's order.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace krondell {

/// The formats UNPACK tells by content.
enum class archive_kind {
  unknown,
  lzh,
  rar4,
  rar5,
  seven_zip,
  cab,
  gzip,
  bzip2,
  xz,
  zstd,
  lzip,
  lzop,
  compress,
  lzma,
  tar,
  cpio,
  iso9660,
  arj,
  zoo,
  uuencode,  // text holding encoded files (text_parts.h)
  zip,       // found inside a file only: PKUNZIP reads it
  squeezed,  // a CP/M Squeezed file (SQ.COM, .?Q? names)
};

/// The program that unpacks a format.
enum class archive_unpacker { none, pkunzip, pkxarc, unpack };

/// Bytes a format's file carries at an offset.
struct archive_mark {
  std::size_t offset = 0;
  std::string_view bytes;
  archive_kind kind = archive_kind::unknown;  // what UNPACK reads a file so marked as
  /// Too short to tell a file alone (two bytes many files begin with): the
  /// file is of the format by content only where a header of it that
  /// checks starts at the mark.
  bool weak = false;
};

struct archive_format {
  std::string_view extensions;  // upper case, ',' between; the first names the format
  std::span<const archive_mark> marks;
  archive_unpacker unpacker = archive_unpacker::none;
  archive_kind kind = archive_kind::unknown;  // UNPACK's kind of it, when it has one
};

/// Every format, marks that are longer and more specific first: where two
/// formats' marks are in one file, the earlier format is the file's.
std::span<const archive_format> archive_formats();

/// The format UNPACK reads as `kind` (by the format's own kind or one of
/// its marks'), or nullptr.
const archive_format* format_of_kind(archive_kind kind);

/// The command line that starts a format's unpacker, "%1" the archive and
/// "%2" the folder to unpack into; empty for none.
std::string_view unpacker_command(archive_unpacker unpacker);

/// The kind of the weak mark that is `bytes` at `offset`, or unknown when
/// the table holds no such weak mark.
archive_kind weak_mark_kind(std::size_t offset, std::string_view bytes);

/// How far past an MZ program's start an archive appended to it (a
/// self-extractor's) is looked for.
inline constexpr std::size_t self_extractor_window = 512 * 1024;

/// How many first bytes of a program the self-extractor search looks at:
/// the window, and a whole ARJ main header (id, size, at most 2600 bytes,
/// CRC-32) that starts at its very end.
inline constexpr std::size_t self_extractor_head = self_extractor_window + 2 + 2 + 2600 + 4;

}  // namespace krondell
