#include "archive_kind.h"

#include <algorithm>
#include <cstring>

#include "archive_inside.h"
#include "arj_reader.h"

namespace krondell {
namespace {

static_assert(self_extractor_head >= arj_main_header_reach, "a program's head holds every ARJ main header");

bool has_at(std::span<const std::uint8_t> bytes, std::size_t offset, std::string_view mark) {
  if (offset > bytes.size() || bytes.size() - offset < mark.size()) return false;
  return std::memcmp(bytes.data() + offset, mark.data(), mark.size()) == 0;
}

// "-lh5-", "-lzs-", "-pm2-" at offset 2 of an LZH header: the fifth byte
// is '-' and the middle one a method letter or digit.
bool lzh_method_at(std::span<const std::uint8_t> bytes, std::size_t offset) {
  if (offset > bytes.size() || bytes.size() - offset < 5) return false;
  const std::uint8_t* m = bytes.data() + offset;
  if (m[0] != '-' || m[4] != '-') return false;
  const bool family = (m[1] == 'l' && (m[2] == 'h' || m[2] == 'z')) || (m[1] == 'p' && m[2] == 'm');
  const bool variant = (m[3] >= '0' && m[3] <= '9') || (m[3] >= 'a' && m[3] <= 'z');
  return family && variant;
}

// Old cpio's binary header, in either byte order (octal 070707).
bool binary_cpio(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 26 && ((bytes[0] == 0xc7 && bytes[1] == 0x71) || (bytes[0] == 0x71 && bytes[1] == 0xc7));
}

// LZMA-alone has no magic: the usual properties byte (lc=3 lp=0 pb=2) and
// a size that is unknown (all ones) or below 2^48.
bool lzma_alone(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 13 || bytes[0] != 0x5d) return false;
  bool unknown_size = true;
  for (std::size_t i = 5; i < 13; ++i) unknown_size = unknown_size && bytes[i] == 0xff;
  return unknown_size || (bytes[11] == 0 && bytes[12] == 0);
}

// An ARJ main header: 60 ea, then a basic header size of at most 2600.
bool arj_header(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 4) return false;
  const unsigned header_size = bytes[2] | (bytes[3] << 8U);
  return header_size > 0 && header_size <= 2600;
}

// What a mark needs besides its bytes before UNPACK reads the file so.
bool mark_confirmed(const archive_mark& mark, std::span<const std::uint8_t> bytes) {
  switch (mark.kind) {
    case archive_kind::lzh: return lzh_method_at(bytes, mark.offset);
    case archive_kind::zoo: return has_at(bytes, 0, "ZOO ");
    case archive_kind::arj: return arj_header(bytes);
    default: return true;
  }
}

// The kind of the first mark, of a format UNPACK unpacks, the bytes carry.
archive_kind kind_by_marks(std::span<const std::uint8_t> bytes) {
  for (const archive_format& format : archive_formats()) {
    if (format.unpacker != archive_unpacker::unpack) continue;
    for (const archive_mark& mark : format.marks)
      if (has_at(bytes, mark.offset, mark.bytes) && mark_confirmed(mark, bytes)) return mark.kind;
  }
  return archive_kind::unknown;
}

// A pre-POSIX tar: no magic, but the header's checksum (the sum of its
// bytes, the checksum field read as spaces) is stored in octal at 148.
bool v7_tar_header(std::span<const std::uint8_t> bytes) {
  constexpr std::size_t block = 512, field = 148, field_size = 8;
  if (bytes.size() < block || bytes[0] == 0) return false;
  unsigned long sum = 0;
  for (std::size_t i = 0; i < block; ++i) sum += (i >= field && i < field + field_size) ? ' ' : bytes[i];
  unsigned long stored = 0;
  std::size_t i = field;
  while (i < field + field_size && bytes[i] == ' ') ++i;
  const std::size_t digits_start = i;
  for (; i < field + field_size && bytes[i] >= '0' && bytes[i] <= '7'; ++i) stored = stored * 8 + (bytes[i] - '0');
  return i > digits_start && stored == sum;
}

}  // namespace

bool read_squeezed_header(std::span<const std::uint8_t> first_bytes, squeezed_header& header) {
  if (first_bytes.size() < 7 || first_bytes[0] != 0x76 || first_bytes[1] != 0xff) return false;
  std::size_t end = 4;
  while (end < first_bytes.size() && end - 4 <= squeezed_name_max && first_bytes[end] != 0) {
    if (first_bytes[end] < 0x20 || first_bytes[end] >= 0x7f) return false;
    ++end;
  }
  if (end == 4 || end >= first_bytes.size() || first_bytes[end] != 0) return false;
  const std::size_t tree = end + 1;
  if (first_bytes.size() - tree < 2) return false;
  const unsigned count = first_bytes[tree] | first_bytes[tree + 1] << 8U;
  constexpr unsigned max_nodes = 256, end_value = 256;
  if (count > max_nodes || first_bytes.size() - tree - 2 < count * 4U) return false;
  for (std::size_t i = 0; i < count * 2U; ++i) {
    const auto link = static_cast<std::int16_t>(first_bytes[tree + 2 + i * 2] | first_bytes[tree + 3 + i * 2] << 8U);
    if (link >= 0 ? static_cast<unsigned>(link) >= count : static_cast<unsigned>(-(link + 1)) > end_value) return false;
  }
  header.checksum = static_cast<std::uint16_t>(first_bytes[2] | first_bytes[3] << 8U);
  header.name = std::string_view(reinterpret_cast<const char*>(first_bytes.data() + 4), end - 4);
  header.tree_at = tree;
  return true;
}

archive_kind detect_archive_kind(std::span<const std::uint8_t> first_bytes, std::uint64_t size) {
  if (first_bytes.size() > size) first_bytes = first_bytes.first(static_cast<std::size_t>(size));
  squeezed_header squeezed;
  if (read_squeezed_header(first_bytes, squeezed)) return archive_kind::squeezed;
  if (const archive_kind kind = kind_by_marks(first_bytes); kind != archive_kind::unknown) return kind;
  // A zstd file may open with a skippable frame (magic 0x184D2A50-5F).
  if (first_bytes.size() >= 4 && (first_bytes[0] & 0xf0) == 0x50 && has_at(first_bytes, 1, "\x2a\x4d\x18"))
    return archive_kind::zstd;
  if (binary_cpio(first_bytes)) return archive_kind::cpio;
  if (v7_tar_header(first_bytes)) return archive_kind::tar;
  if (lzma_alone(first_bytes)) return archive_kind::lzma;
  return archive_kind::unknown;
}

found_archive find_self_extractor_archive(std::span<const std::uint8_t> first_bytes, std::uint64_t size) {
  if (!has_at(first_bytes, 0, "MZ")) return {};
  if (first_bytes.size() > size) first_bytes = first_bytes.first(static_cast<std::size_t>(size));
  const std::size_t window = std::min(first_bytes.size(), self_extractor_window);
  for (std::size_t at = 2; at < window; ++at) {
    // Where a header that checks starts; its marks alone (which a
    // program reading such archives holds) are not enough.
    const archive_kind kind = checked_header_at(first_bytes, at, size == UINT64_MAX ? size : size - at);
    if (kind != archive_kind::unknown) return {kind, at};
  }
  // ARJ's two-byte mark is weak: taken only when nothing stronger is there,
  // and only where the ARJ reader finds a main header whose CRC-32 matches.
  std::uint64_t offset = 0;
  if (find_arj_main_header(first_bytes, offset) == arj_header_status::entry) return {archive_kind::arj, offset};
  return {};
}

bool header_checks_at(archive_kind kind, std::span<const std::uint8_t> first_bytes, std::size_t at) {
  if (at >= first_bytes.size()) return false;
  const std::span<const std::uint8_t> from = first_bytes.subspan(at);
  // compress's flags: the code width (9 to 16 bits) in the low five bits,
  // the two above them unused.
  if (kind == archive_kind::compress)
    return from.size() >= 3 && (from[2] & 0x60) == 0 && (from[2] & 0x1f) >= 9 && (from[2] & 0x1f) <= 16;
  if (kind != archive_kind::arj) return checked_header_at(first_bytes, at) == kind;
  // One main header's bytes: the search cannot wander past one there.
  constexpr std::size_t one_header = 2 + 2 + arj_max_header + 4;
  std::uint64_t offset = 0;
  return find_arj_main_header(from.first(std::min(from.size(), one_header)), offset) == arj_header_status::entry &&
         offset == 0;
}

std::string_view archive_kind_name(archive_kind kind) {
  switch (kind) {
    case archive_kind::lzh: return "LZH";
    case archive_kind::rar4: return "RAR 4";
    case archive_kind::rar5: return "RAR 5";
    case archive_kind::seven_zip: return "7Z";
    case archive_kind::cab: return "CAB";
    case archive_kind::gzip: return "GZIP";
    case archive_kind::bzip2: return "BZIP2";
    case archive_kind::xz: return "XZ";
    case archive_kind::zstd: return "ZSTD";
    case archive_kind::lzip: return "LZIP";
    case archive_kind::lzop: return "LZOP";
    case archive_kind::compress: return "COMPRESS";
    case archive_kind::lzma: return "LZMA";
    case archive_kind::tar: return "TAR";
    case archive_kind::cpio: return "CPIO";
    case archive_kind::iso9660: return "ISO 9660";
    case archive_kind::arj: return "ARJ";
    case archive_kind::zoo: return "ZOO";
    case archive_kind::uuencode: return "UUENCODE";
    case archive_kind::zip: return "ZIP";
    case archive_kind::squeezed: return "SQUEEZED";
    case archive_kind::unknown: break;
  }
  return "unknown";
}

bool is_single_stream(archive_kind kind) {
  switch (kind) {
    case archive_kind::gzip:
    case archive_kind::bzip2:
    case archive_kind::xz:
    case archive_kind::zstd:
    case archive_kind::lzip:
    case archive_kind::lzop:
    case archive_kind::compress:
    case archive_kind::lzma:
    case archive_kind::uuencode: return true;
    default: return false;
  }
}

}  // namespace krondell
