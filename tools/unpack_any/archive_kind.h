// What kind of archive a file holds, told from its first bytes: the
// signature table UNPACK.EXE picks its reader by, and the search for an
// archive behind a self-extractor's program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace krondell {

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

/// How many leading bytes detect_archive_kind looks at (ISO 9660's mark
/// lies at 0x8001).
inline constexpr std::size_t detect_window = 0x8001 + 5;

/// The kind whose signature the bytes carry at its offset; `size` is the
/// whole file's size (the bytes may be only its start).
archive_kind detect_archive_kind(std::span<const std::uint8_t> first_bytes, std::uint64_t size);

/// Where an archive starts and what it is.
struct found_archive {
  archive_kind kind = archive_kind::unknown;
  std::uint64_t offset = 0;  // of the archive's first byte in the file
};

/// How far past an MZ program's start an appended archive is looked for.
inline constexpr std::size_t self_extractor_window = 512 * 1024;

/// How many first bytes of a program find_self_extractor_archive looks at:
/// the window, and a whole ARJ main header that starts at its very end.
inline constexpr std::size_t self_extractor_head = self_extractor_window + 2 + 2 + 2600 + 4;

/// For an MZ program: the first LZH, RAR, 7Z or CAB archive whose header
/// checks (archive_inside.h) in the bytes after its first two and within
/// self_extractor_window, else an ARJ main header as the ARJ reader finds
/// it (the bytes given are the file's first ones, self_extractor_head of
/// them or all; `size` the whole file's, when known). Unknown when there is
/// none, or no MZ.
found_archive find_self_extractor_archive(std::span<const std::uint8_t> first_bytes, std::uint64_t size = UINT64_MAX);

/// A Squeezed file's header: magic 0x76 0xFF, the checksum, the original
/// name (printable, at most squeezed_name_max bytes) and its NUL, then a
/// Huffman tree whose links all stay within it.
inline constexpr std::size_t squeezed_name_max = 255;
struct squeezed_header {
  std::uint16_t checksum = 0;
  std::string_view name;    // within the bytes given
  std::size_t tree_at = 0;  // offset of the node count
};
bool read_squeezed_header(std::span<const std::uint8_t> first_bytes, squeezed_header& header);

/// The kind's name as the tool prints it ("LZH", "RAR 5").
std::string_view archive_kind_name(archive_kind kind);

/// Kinds that hold one compressed stream rather than named members.
bool is_single_stream(archive_kind kind);

}  // namespace krondell
