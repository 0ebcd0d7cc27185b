#include "archive_inside.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "arj_reader.h"
#include "text_parts.h"

namespace krondell {
namespace {

using bytes_view = std::span<const std::uint8_t>;

bool has_at(bytes_view bytes, std::size_t at, std::string_view mark) {
  if (at > bytes.size() || bytes.size() - at < mark.size()) return false;
  return std::memcmp(bytes.data() + at, mark.data(), mark.size()) == 0;
}

// A little-endian field, when it lies within the bytes.
std::optional<std::uint64_t> le(bytes_view bytes, std::size_t at, std::size_t width) {
  if (at > bytes.size() || bytes.size() - at < width) return std::nullopt;
  std::uint64_t value = 0;
  for (std::size_t i = width; i-- > 0;) value = value << 8 | bytes[at + i];
  return value;
}

// The CRC-32 of bytes that lie within the view, else nothing.
std::optional<std::uint32_t> crc32_of(bytes_view bytes, std::size_t at, std::size_t size) {
  if (at > bytes.size() || bytes.size() - at < size) return std::nullopt;
  return arj_crc32(bytes.data() + at, size);
}

// CRC-16 as LZH (and ARC) keep it: polynomial 0xA001 reflected, from 0.
std::uint16_t crc16_of(bytes_view bytes, std::size_t at, std::size_t size, std::size_t zeroed) {
  unsigned crc = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const unsigned byte = (i == zeroed || i == zeroed + 1) ? 0U : bytes[at + i];
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1U) ? (crc >> 1) ^ 0xA001U : crc >> 1;
  }
  return static_cast<std::uint16_t>(crc);
}

// RAR 1.5-4: the marker block, then the main header (type 0x73) whose
// CRC-16 is the low half of the CRC-32 of its bytes after the CRC field.
bool rar4_at(bytes_view bytes, std::size_t at) {
  if (!has_at(bytes, at, std::string_view("Rar!\x1a\x07\x00", 7))) return false;
  const std::size_t main = at + 7;
  const auto crc = le(bytes, main, 2);
  const auto size = le(bytes, main + 5, 2);
  if (!crc || !size || *size < 13 || le(bytes, main + 2, 1) != 0x73) return false;
  if (main + *size > bytes.size()) return false;
  const auto sum = crc32_of(bytes, main + 2, static_cast<std::size_t>(*size) - 2);
  return sum && (*sum & 0xffffU) == *crc;
}

// RAR 5: the signature, then a header of CRC-32, its size as a variable
// number and that many bytes, the first of them the main header's type 1.
bool rar5_at(bytes_view bytes, std::size_t at) {
  if (!has_at(bytes, at, std::string_view("Rar!\x1a\x07\x01\x00", 8))) return false;
  const std::size_t header = at + 8;
  const auto crc = le(bytes, header, 4);
  if (!crc) return false;
  std::size_t pos = header + 4;
  std::uint64_t size = 0;
  for (unsigned shift = 0;; shift += 7) {
    if (pos >= bytes.size() || shift > 21) return false;
    size |= static_cast<std::uint64_t>(bytes[pos] & 0x7f) << shift;
    if ((bytes[pos++] & 0x80) == 0) break;
  }
  if (size == 0 || size > inside_header_reach || pos + size > bytes.size() || bytes[pos] != 1) return false;
  return crc32_of(bytes, header + 4, pos - (header + 4) + static_cast<std::size_t>(size)) ==
         std::optional<std::uint32_t>(*crc);
}

// 7Z: the signature, version 0.x, and the start header's CRC-32 over the
// next header's offset, size and CRC, which lie within the file.
bool seven_zip_at(bytes_view bytes, std::size_t at, std::uint64_t room) {
  if (!has_at(bytes, at, "7z\xbc\xaf\x27\x1c") || le(bytes, at + 6, 1) != 0) return false;
  const auto crc = le(bytes, at + 8, 4);
  const auto offset = le(bytes, at + 12, 8);
  const auto size = le(bytes, at + 20, 8);
  if (!crc || !offset || !size || *size == 0 || crc32_of(bytes, at + 12, 20) != std::optional<std::uint32_t>(*crc))
    return false;
  return *offset <= room && *size <= room - *offset && room - *offset - *size >= 32;
}

// A cabinet: MSCF, its reserved fields zero, version 1.3, at least one
// folder and file, and the sizes it states within the file.
bool cab_at(bytes_view bytes, std::size_t at, std::uint64_t room) {
  if (!has_at(bytes, at, std::string_view("MSCF\0\0\0\0", 8))) return false;
  const auto cabinet = le(bytes, at + 8, 4);
  const auto files_at = le(bytes, at + 16, 4);
  const auto flags = le(bytes, at + 30, 2);
  if (!cabinet || !files_at || !flags || le(bytes, at + 12, 4) != 0 || le(bytes, at + 20, 4) != 0) return false;
  if (le(bytes, at + 24, 1) != 3 || le(bytes, at + 25, 1) != 1) return false;
  if (le(bytes, at + 26, 2).value_or(0) == 0 || le(bytes, at + 28, 2).value_or(0) == 0 || (*flags & ~7U) != 0)
    return false;
  return *cabinet >= 36 && *cabinet <= room && *files_at >= 36 && *files_at < *cabinet;
}

bool lzh_method_at(bytes_view bytes, std::size_t at) {
  if (at > bytes.size() || bytes.size() - at < 5) return false;
  const std::uint8_t* m = bytes.data() + at;
  if (m[0] != '-' || m[4] != '-') return false;
  const bool family = (m[1] == 'l' && (m[2] == 'h' || m[2] == 'z')) || (m[1] == 'p' && m[2] == 'm');
  const bool variant = (m[3] >= '0' && m[3] <= '9') || (m[3] >= 'a' && m[3] <= 'z');
  return family && variant;
}

// An LZH header. Levels 0 and 1: a size byte, then a checksum of that many
// bytes after the two. Level 2: the whole header's size, which its fixed
// part and its chain of extended headers fill (a last byte of padding
// allowed), and the CRC-16 of the header its common extended header holds.
bool lzh_at(bytes_view bytes, std::size_t at) {
  if (!lzh_method_at(bytes, at + 2)) return false;
  const auto level = le(bytes, at + 20, 1);
  if (!level) return false;
  if (*level == 0 || *level == 1) {
    const std::size_t size = bytes[at];
    if (size < 22 || at + 2 + size > bytes.size()) return false;
    unsigned sum = 0;
    for (std::size_t i = 0; i < size; ++i) sum += bytes[at + 2 + i];
    return (sum & 0xffU) == bytes[at + 1];
  }
  if (*level != 2) return false;
  const auto total = le(bytes, at, 2);
  if (!total || *total < 26 || at + *total > bytes.size()) return false;
  std::size_t used = 24;
  std::optional<std::size_t> crc_field;
  for (int count = 0; count < 1000; ++count) {
    const auto next = le(bytes, at + used, 2);
    if (!next) return false;
    used += 2;
    if (*next == 0) break;
    if (*next < 3 || used + *next - 2 > *total) return false;
    if (bytes[at + used] == 0 && *next >= 5) crc_field = used + 1;  // the common header: its CRC first
    used += static_cast<std::size_t>(*next) - 2;
  }
  if (used != *total && used + 1 != *total) return false;
  if (!crc_field) return true;
  const auto crc = le(bytes, at + *crc_field, 2);
  return crc && crc16_of(bytes, at, static_cast<std::size_t>(*total), *crc_field) == *crc;
}

// A ZIP found by its end record: where its first local header and its
// central directory are in the file, and what the directory's offsets
// count from (a prefix before the archive, or the file's start).
struct zip_end {
  std::uint64_t first_local = 0;
  std::uint64_t central_at = 0;
  std::uint64_t central_size = 0;
  std::uint64_t prefix = 0;
};

// A ZIP's end record in the last bytes of a file (`tail`, the file's last
// bytes from `tail_at` on): the comment it states ends the file, and its
// central directory stands where the record puts it.
std::optional<zip_end> zip_end_record(bytes_view tail, std::uint64_t tail_at, std::uint64_t file_size) {
  constexpr std::size_t record = 22;
  if (tail.size() < record) return std::nullopt;
  for (std::size_t at = tail.size() - record + 1; at-- > 0;) {
    if (!has_at(tail, at, "PK\x05\x06")) continue;
    const std::uint64_t end_at = tail_at + at;
    if (le(tail, at + 4, 2) != 0 || le(tail, at + 6, 2) != 0) continue;
    const auto entries = le(tail, at + 10, 2);
    const auto cd_size = le(tail, at + 12, 4);
    const auto cd_offset = le(tail, at + 16, 4);
    const auto comment = le(tail, at + 20, 2);
    if (!entries || *entries == 0 || le(tail, at + 8, 2) != entries) continue;
    if (end_at + record + *comment != file_size || *cd_size > end_at) continue;
    const std::uint64_t cd_at = end_at - *cd_size;
    if (*cd_offset > cd_at || cd_at < tail_at) continue;
    const std::size_t central = static_cast<std::size_t>(cd_at - tail_at);
    const auto first_local = le(tail, central + 42, 4);
    if (!has_at(tail, central, "PK\x01\x02") || !first_local) continue;
    // Offsets from the archive's start (a prefix before it) or from the file's.
    const std::uint64_t prefix = cd_at - *cd_offset;
    return zip_end{prefix + *first_local, cd_at, *cd_size, prefix};
  }
  return std::nullopt;
}

// The offset of a ZIP's first local header, where the archive starts.
std::optional<std::uint64_t> zip_from_end(bytes_view tail, std::uint64_t tail_at, std::uint64_t file_size) {
  const auto end = zip_end_record(tail, tail_at, file_size);
  if (!end) return std::nullopt;
  return end->first_local;
}

// The first checked header in the bytes at offsets [from, to), the bytes
// starting at `base` of a file of `file_size` bytes.
found_archive first_checked(bytes_view bytes, std::uint64_t base, std::size_t from, std::size_t to,
                            std::uint64_t file_size) {
  to = std::min(to, bytes.size());
  for (std::size_t at = from; at < to; ++at) {
    const std::uint8_t first = bytes[at];
    if (first != 'R' && first != '7' && first != 'M' && !(at + 2 < bytes.size() && bytes[at + 2] == '-')) continue;
    const archive_kind kind = checked_header_at(bytes, at, file_size - base - at);
    if (kind != archive_kind::unknown) return {kind, base + at};
  }
  return {};
}

// ARJ's main header as the ARJ reader finds it, from `from` of the bytes.
found_archive arj_from(bytes_view bytes, std::uint64_t base, std::size_t from) {
  if (from >= bytes.size()) return {};
  std::uint64_t offset = 0;
  if (find_arj_main_header(bytes.subspan(from), offset) != arj_header_status::entry) return {};
  return {archive_kind::arj, base + from + offset};
}

found_archive earlier(found_archive a, found_archive b) {
  if (a.kind == archive_kind::unknown) return b;
  if (b.kind == archive_kind::unknown) return a;
  return b.offset < a.offset ? b : a;
}

std::vector<std::uint8_t> read_bytes(random_source& file, std::uint64_t at, std::uint64_t size) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  bytes.resize(file.read_at(at, bytes.data(), bytes.size()));
  return bytes;
}

// The first ARJ main header in the head past its first byte: the ARJ
// reader looks for it in its first 512 KiB, from each step on.
found_archive arj_in_head(bytes_view head) {
  for (std::size_t from = 0; from < inside_head_window; from += arj_max_stub_bytes) {
    const bytes_view reach = head.first(std::min<std::size_t>(head.size(), from + arj_main_header_reach));
    const found_archive arj = arj_from(reach, 0, from);
    if (arj.kind == archive_kind::unknown || arj.offset == 0 || arj.offset >= inside_head_window) continue;
    return arj;
  }
  return {};
}

// Bytes of the file that belong to one archive found: what lies there is
// read when that archive is unpacked.
struct byte_range {
  std::uint64_t from = 0;
  std::uint64_t to = 0;  // past the last
  bool holds(std::uint64_t at) const { return at >= from && at < to; }
};

// Where the LZH whose header checks at `at` ends: its members' headers and
// data follow one another, walked as the LZH reader walks them until a
// header does not check (the end mark, damage, or other bytes).
std::uint64_t lzh_end(random_source& file, std::uint64_t at) {
  constexpr std::size_t members_walked = 100000;
  const std::uint64_t size = file.size();
  for (std::size_t count = 0; count < members_walked && at < size; ++count) {
    const std::vector<std::uint8_t> fixed = read_bytes(file, at, std::min<std::uint64_t>(size - at, 24));
    if (fixed.size() < 24) break;
    // Levels 0 and 1 state the header's size less its first two bytes,
    // level 2 its whole size.
    const std::size_t length = fixed[20] == 2 ? static_cast<std::size_t>(fixed[0] | fixed[1] << 8) : fixed[0] + 2U;
    const std::vector<std::uint8_t> header = read_bytes(file, at, std::min<std::uint64_t>(size - at, length));
    const auto packed = le(header, 7, 4);
    if (!packed || !lzh_at(header, 0)) break;
    at += length + *packed;
  }
  return std::min(at, size);
}

// The bytes of each member of the ZIP whose end record was found, from
// its local header to its data's end, as its central directory states
// them. A member whose sizes do not fit the directory's fields (ZIP64)
// or whose local header is not where it says gives none.
std::vector<byte_range> zip_member_ranges(random_source& file, const zip_end& zip) {
  constexpr std::uint64_t central_read_max = std::uint64_t{4} << 20;
  constexpr std::uint64_t unknown_32 = 0xffffffffU;
  const std::vector<std::uint8_t> central =
      read_bytes(file, zip.central_at, std::min(zip.central_size, central_read_max));
  std::vector<byte_range> ranges;
  std::size_t at = 0;
  while (has_at(central, at, "PK\x01\x02")) {
    const auto packed = le(central, at + 20, 4);
    const auto name = le(central, at + 28, 2);
    const auto extra = le(central, at + 30, 2);
    const auto comment = le(central, at + 32, 2);
    const auto local = le(central, at + 42, 4);
    if (!packed || !name || !extra || !comment || !local) break;
    at += 46 + static_cast<std::size_t>(*name + *extra + *comment);
    if (*packed == unknown_32 || *local == unknown_32) continue;
    const std::uint64_t local_at = zip.prefix + *local;
    const std::vector<std::uint8_t> header = read_bytes(file, local_at, 30);
    const auto local_name = le(header, 26, 2);
    const auto local_extra = le(header, 28, 2);
    if (!has_at(header, 0, "PK\x03\x04") || !local_name || !local_extra) continue;
    ranges.push_back({local_at, local_at + 30 + *local_name + *local_extra + *packed});
  }
  return ranges;
}

// Collects the checked headers in bytes [from, to), the bytes starting at
// `base` of the file, from `resume` (a file offset) on; an LZH's members
// are its own, so the search goes on past its end, and `resume` is left
// where the next window's search goes on. False when `cap` were found.
bool collect_checked(random_source& file, bytes_view bytes, std::uint64_t base, std::size_t from, std::size_t to,
                     std::uint64_t& resume, std::vector<found_archive>& found, std::vector<byte_range>& lzh_chains,
                     std::size_t cap) {
  to = std::min(to, bytes.size());
  const std::uint64_t file_size = file.size();
  const std::uint64_t start = std::max<std::uint64_t>(from, resume > base ? resume - base : 0);
  std::size_t at = start < to ? static_cast<std::size_t>(start) : to;
  while (at < to) {
    const found_archive next = first_checked(bytes, base, at, to, file_size);
    if (next.kind == archive_kind::unknown) break;
    if (found.size() == cap) return false;
    found.push_back(next);
    std::uint64_t past = next.offset + 1;
    if (next.kind == archive_kind::lzh) {
      past = std::max(past, lzh_end(file, next.offset));
      lzh_chains.push_back({next.offset + 1, past});
    }
    resume = past;
    if (past - base >= to) break;
    at = static_cast<std::size_t>(past - base);
  }
  resume = std::max(resume, base + to);
  return true;
}

bool within_any(const std::vector<byte_range>& ranges, std::uint64_t at) {
  return std::any_of(ranges.begin(), ranges.end(), [at](const byte_range& r) { return r.holds(at); });
}

}  // namespace

archive_kind checked_header_at(std::span<const std::uint8_t> bytes, std::size_t at, std::uint64_t room) {
  if (rar5_at(bytes, at)) return archive_kind::rar5;
  if (rar4_at(bytes, at)) return archive_kind::rar4;
  if (seven_zip_at(bytes, at, room)) return archive_kind::seven_zip;
  if (cab_at(bytes, at, room)) return archive_kind::cab;
  if (lzh_at(bytes, at)) return archive_kind::lzh;
  return archive_kind::unknown;
}

found_archive find_archive_inside(random_source& file) {
  const std::uint64_t size = file.size();
  // The head, and past it what a header starting at its end needs.
  const std::vector<std::uint8_t> head =
      read_bytes(file, 0, std::min<std::uint64_t>(size, inside_head_window + inside_header_reach));
  // A Squeezed file has no mark the kinds table trusts: told by its header.
  squeezed_header squeezed;
  if (read_squeezed_header(head, squeezed)) return {archive_kind::squeezed, 0};
  found_archive found = first_checked(head, 0, 1, inside_head_window, size);
  found = earlier(found, arj_in_head(head));
  // The tail, where it is not the head.
  const std::uint64_t tail_at = size > inside_tail_window ? size - inside_tail_window : 0;
  if (tail_at + inside_tail_window > inside_head_window) {
    const std::uint64_t from = std::max<std::uint64_t>(tail_at, inside_head_window);
    const std::vector<std::uint8_t> tail = read_bytes(file, from, size - from);
    if (found.kind == archive_kind::unknown) found = first_checked(tail, from, 0, tail.size(), size);
    if (found.kind == archive_kind::unknown) found = arj_from(tail, from, 0);
  }
  // A ZIP ends the file: its end record is in its last bytes.
  const std::uint64_t end_at = size > inside_tail_window + 22 ? size - inside_tail_window - 22 : 0;
  const std::vector<std::uint8_t> end = read_bytes(file, end_at, size - end_at);
  if (const auto zip = zip_from_end(end, end_at, size); zip && *zip > 0)
    found = earlier(found, {archive_kind::zip, *zip});
  if (found.kind != archive_kind::unknown) return found;
  if (!find_text_parts(file, 1).parts.empty()) return {archive_kind::uuencode, 0};
  return {};
}

archives_inside find_archives_inside(random_source& file) {
  // Headers are gathered past the cap, so that those within the ZIP found
  // last can be left out before counting.
  constexpr std::size_t gathered_max = 4 * inside_archives_max;
  const std::uint64_t size = file.size();
  const std::vector<std::uint8_t> head =
      read_bytes(file, 0, std::min<std::uint64_t>(size, inside_head_window + inside_header_reach));
  squeezed_header squeezed;
  if (read_squeezed_header(head, squeezed)) return {{{archive_kind::squeezed, 0}}, false};
  std::vector<found_archive> found;
  std::vector<byte_range> owned;  // bytes of an LZH or a ZIP member found
  std::uint64_t resume = 0;
  bool whole = collect_checked(file, head, 0, 1, inside_head_window, resume, found, owned, gathered_max);
  const found_archive head_arj = arj_in_head(head);
  if (head_arj.kind != archive_kind::unknown) found.push_back(head_arj);
  const std::uint64_t tail_at = size > inside_tail_window ? size - inside_tail_window : 0;
  if (whole && tail_at + inside_tail_window > inside_head_window) {
    const std::uint64_t from = std::max<std::uint64_t>(tail_at, inside_head_window);
    const std::vector<std::uint8_t> tail = read_bytes(file, from, size - from);
    whole = collect_checked(file, tail, from, 0, tail.size(), resume, found, owned, gathered_max);
    if (head_arj.kind == archive_kind::unknown) {
      const found_archive tail_arj = arj_from(tail, from, 0);
      if (tail_arj.kind != archive_kind::unknown) found.push_back(tail_arj);
    }
  }
  const std::uint64_t end_at = size > inside_tail_window + 22 ? size - inside_tail_window - 22 : 0;
  const std::vector<std::uint8_t> end = read_bytes(file, end_at, size - end_at);
  const auto zip = zip_end_record(end, end_at, size);
  if (zip && zip->first_local > 0) {
    const std::vector<byte_range> members = zip_member_ranges(file, *zip);
    owned.insert(owned.end(), members.begin(), members.end());
  }
  std::erase_if(found, [&owned](const found_archive& f) { return within_any(owned, f.offset); });
  if (zip && zip->first_local > 0) found.push_back({archive_kind::zip, zip->first_local});
  std::stable_sort(found.begin(), found.end(),
                   [](const found_archive& a, const found_archive& b) { return a.offset < b.offset; });
  archives_inside inside{std::move(found), !whole};
  if (inside.archives.size() > inside_archives_max) {
    inside.archives.resize(inside_archives_max);
    inside.more = true;
  }
  if (inside.archives.empty() && !find_text_parts(file, 1).parts.empty())
    inside.archives.push_back({archive_kind::uuencode, 0});
  return inside;
}

bool holds_zip_records(random_source& file) {
  const std::uint64_t size = file.size();
  const std::vector<std::uint8_t> head = read_bytes(file, 0, std::min<std::uint64_t>(size, inside_head_window + 64));
  for (std::size_t at = 2; at < std::min<std::size_t>(head.size(), inside_head_window); ++at) {
    if (head[at] != 'P' || !has_at(head, at, "PK")) continue;
    if (has_at(head, at, "PK\x01\x02")) return true;
    if (!has_at(head, at, "PK\x03\x04")) continue;
    const auto version = le(head, at + 4, 2);
    const auto method = le(head, at + 8, 2);
    const auto name = le(head, at + 26, 2);
    if (version && method && name && *version <= 100 && *method <= 99 && *name >= 1 && *name <= 1024) return true;
  }
  const std::uint64_t end_at = size > inside_tail_window + 22 ? size - inside_tail_window - 22 : 0;
  const std::vector<std::uint8_t> end = read_bytes(file, end_at, size - end_at);
  for (std::size_t at = 0; at < end.size(); ++at) {
    if (has_at(end, at, "PK\x01\x02")) return true;
    const auto comment = le(end, at + 20, 2);
    if (has_at(end, at, "PK\x05\x06") && comment && end_at + at + 22 + *comment == size) return true;
  }
  return false;
}

bool is_empty_tar(random_source& file) {
  constexpr std::uint64_t block = 512;
  const std::uint64_t size = file.size();
  if (size < 2 * block || size % block != 0) return false;
  std::vector<std::uint8_t> chunk(64 * 1024);
  for (std::uint64_t at = 0; at < size;) {
    const std::size_t got = file.read_at(at, chunk.data(), chunk.size());
    if (got == 0) return false;
    if (std::any_of(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got),
                    [](std::uint8_t b) { return b != 0; }))
      return false;
    at += got;
  }
  return true;
}

}  // namespace krondell
