// What kind of archive a file holds, told from its first bytes by the
// marks of the formats' table (archive_signatures.h) UNPACK.EXE picks its
// reader by, and the search for an archive behind a self-extractor's
// program, the one the checker takes a program's kind from too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "archive_signatures.h"

namespace krondell {

/// How many leading bytes detect_archive_kind looks at (ISO 9660's mark
/// lies at 0x8001).
inline constexpr std::size_t detect_window = 0x8001 + 5;

/// The kind of the first format UNPACK unpacks whose mark the bytes carry
/// at its offset (in the table's order); `size` is the whole file's size
/// (the bytes may be only its start). LZH's and ZOO's marks need the rest
/// of their method name and text; ARJ's id a plausible header size after
/// it (a damaged ARJ handed over is read as one, to say what is wrong).
archive_kind detect_archive_kind(std::span<const std::uint8_t> first_bytes, std::uint64_t size);

/// Where an archive starts and what it is.
struct found_archive {
  archive_kind kind = archive_kind::unknown;
  std::uint64_t offset = 0;  // of the archive's first byte in the file
};

/// For an MZ program: the first LZH, RAR, 7Z or CAB archive whose header
/// checks (archive_inside.h) in the bytes after its first two and within
/// self_extractor_window, else an ARJ main header as the ARJ reader finds
/// it (the bytes given are the file's first ones, self_extractor_head of
/// them or all; `size` the whole file's, when known). Unknown when there is
/// none, or no MZ. The one ranking of what stands behind a stub: the
/// checker takes a program's kind from it too (kinds_table.h).
found_archive find_self_extractor_archive(std::span<const std::uint8_t> first_bytes, std::uint64_t size = UINT64_MAX);

/// Whether a header of `kind` that checks starts at `at` of a file's first
/// bytes: ARJ's main header by its CRC-32 and the sizes it states (as the
/// ARJ reader finds it), another kind's as checked_header_at tells it. What
/// makes a file of a weak mark's format by content.
bool header_checks_at(archive_kind kind, std::span<const std::uint8_t> first_bytes, std::size_t at);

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
