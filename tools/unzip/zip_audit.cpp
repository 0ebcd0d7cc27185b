#include "zip_audit.h"

#include <algorithm>
#include <array>
#include <string>

#include "zip_format.h"

namespace krondell {
namespace {

using namespace zip_format;

constexpr std::size_t descriptor_size = 12;  // without its optional signature

// A local size or CRC agrees when equal; with the data-descriptor flag a
// zero defers to the descriptor, and 0xFFFFFFFF defers to a ZIP64 extra.
bool field_agrees(std::uint32_t local, std::uint64_t central, bool descriptor) {
  return local == central || local == zip64_mark32 || (descriptor && local == 0);
}

// Empty when the local header agrees, else why not.
std::string local_disagreement(random_access_input& archive, const zip_entry_info& entry) {
  std::array<std::uint8_t, local_size> h{};
  if (!archive.read_at(entry.local_header_offset, h.data(), h.size()) || le32(h.data()) != local_signature)
    return {};  // reported when the entry is opened
  const bool descriptor = (le16(&h[6]) & flag_descriptor) != 0;
  if (le16(&h[8]) != entry.method) return "local header names another method";
  if (!field_agrees(le32(&h[14]), entry.crc32, descriptor)) return "local header states another CRC";
  if (!field_agrees(le32(&h[18]), entry.compressed_size, descriptor) ||
      !field_agrees(le32(&h[22]), entry.uncompressed_size, descriptor))
    return "local header states other sizes";
  std::string name(le16(&h[26]), '\0');
  if (!archive.read_at(entry.local_header_offset + local_size, reinterpret_cast<std::uint8_t*>(name.data()),
                       name.size()))
    return {};
  return name == entry.name ? std::string{} : "local header holds another name";
}

// Where an entry's data ends, by its local header's lengths.
std::uint64_t data_end(random_access_input& archive, const zip_entry_info& entry) {
  std::uint64_t data = 0;
  if (locate_zip_entry_data(archive, entry, data) != zip_status::ok) return entry.local_header_offset;
  return data + entry.compressed_size;
}

// An end record another reader could pick: its comment reaches exactly to
// the end of the file, or its directory starts with a central header.
bool plausible_end(random_access_input& archive, std::uint64_t at, const std::uint8_t* p) {
  const std::uint64_t size = archive.size();
  const std::uint32_t directory_size = le32(p + 12);
  const std::uint32_t directory_offset = le32(p + 16);
  if (at + end_size + le16(p + 20) == size) return true;
  std::array<std::uint8_t, 4> signature{};
  return directory_size <= at && std::uint64_t{directory_offset} + directory_size <= at &&
         archive.read_at(directory_offset, signature.data(), signature.size()) &&
         le32(signature.data()) == central_signature;
}

std::size_t plausible_end_records(random_access_input& archive) {
  const std::uint64_t size = archive.size();
  if (size < end_size) return 0;
  const auto tail_len = static_cast<std::size_t>(std::min<std::uint64_t>(size, end_size + max_comment));
  const std::uint64_t tail_start = size - tail_len;
  std::vector<std::uint8_t> tail(tail_len);
  if (!archive.read_at(tail_start, tail.data(), tail_len)) return 0;
  std::size_t found = 0;
  for (std::size_t i = 0; i + end_size <= tail_len; ++i) {
    const std::uint8_t* p = tail.data() + i;
    if (le32(p) == end_signature && plausible_end(archive, tail_start + i, p)) ++found;
  }
  return found;
}

bool signature_at(random_access_input& archive, std::uint64_t at, std::uint32_t signature) {
  std::array<std::uint8_t, 4> b{};
  return archive.read_at(at, b.data(), b.size()) && le32(b.data()) == signature;
}

// A count reader and a size reader see the same directory only when the
// end record's count and the records in its stated size agree.
void audit_count(const std::vector<zip_entry_info>& entries, const zip_directory_shape& shape,
                 std::vector<zip_finding>& findings) {
  if (shape.leftover) findings.push_back({zip_finding::whole_archive, "bytes after the last central record", {}});
  if (entries.size() == shape.stated_entries) return;
  findings.push_back({zip_finding::whole_archive,
                      "the end record counts " + std::to_string(shape.stated_entries) + " entries, the directory holds " +
                          std::to_string(entries.size()),
                      {}});
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (entries[i].index >= shape.stated_entries) findings.push_back({i, "past the end record's entry count", {}});
}

// The end record taken is the last whose comment fits; a later one, whose
// comment runs past the end of the file, is what a reader taking the last
// signature would read.
void audit_unfitting_end(random_access_input& archive, const zip_directory_shape& shape,
                         std::vector<zip_finding>& findings) {
  const std::uint64_t after = shape.end_position + 1;
  if (after + end_size > archive.size()) return;
  // The end record taken lies in the file's last 64 KiB or so.
  std::vector<std::uint8_t> tail(static_cast<std::size_t>(std::min<std::uint64_t>(archive.size() - after, end_size + max_comment)));
  if (!archive.read_at(after, tail.data(), tail.size())) return;
  for (std::size_t i = 0; i + end_size <= tail.size(); ++i) {
    if (le32(tail.data() + i) == end_signature) {
      findings.push_back({zip_finding::whole_archive, "an end record whose comment does not fit in the file", {}});
      return;
    }
  }
}

bool same_entry(const zip_entry_info& a, const zip_entry_info& b) {
  return a.name == b.name && a.local_header_offset == b.local_header_offset && a.method == b.method &&
         a.crc32 == b.crc32 && a.compressed_size == b.compressed_size && a.uncompressed_size == b.uncompressed_size;
}

// Two directories: only what both list is read the same by every reader.
void audit_second_directory(const std::vector<zip_entry_info>& entries, const zip_directory_shape& shape,
                            std::vector<zip_finding>& findings) {
  if (!shape.second_directory) return;
  findings.push_back({zip_finding::whole_archive, "a second central directory", {}});
  if (!shape.second_readable) return;  // a reader of that one refuses the archive
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const bool listed = std::any_of(shape.second.begin(), shape.second.end(),
                                    [&](const zip_entry_info& other) { return same_entry(entries[i], other); });
    if (!listed) findings.push_back({i, "not in the other central directory", {}});
  }
}

const zip_entry_info* entry_at(const std::vector<zip_entry_info>& entries, std::uint64_t offset) {
  const auto it = std::lower_bound(entries.begin(), entries.end(), offset,
                                   [](const zip_entry_info& e, std::uint64_t at) { return e.local_header_offset < at; });
  return it != entries.end() && it->local_header_offset == offset ? &*it : nullptr;
}

// Where a reader going from local record to local record looks next after
// the record at `at`, or `at` itself when it cannot tell.
std::uint64_t next_local(random_access_input& archive, std::uint64_t at, const std::array<std::uint8_t, local_size>& h,
                         const zip_entry_info* known) {
  const bool descriptor = (le16(&h[6]) & flag_descriptor) != 0;
  const std::uint64_t packed = known != nullptr ? known->compressed_size : le32(&h[18]);
  if (known == nullptr && descriptor && packed == 0) return at;
  std::uint64_t next = at + local_size + le16(&h[26]) + le16(&h[28]) + packed;
  if (descriptor) next += descriptor_size + (signature_at(archive, next, descriptor_signature) ? 4 : 0);
  return next;
}

// Follows the local records from the start of the ZIP as a streaming
// reader would; one that no central entry names is a member only some
// readers unpack.
void audit_orphan_locals(random_access_input& archive, const std::vector<zip_entry_info>& entries,
                         const zip_directory_shape& shape, std::vector<zip_finding>& findings) {
  std::uint64_t at = entries.empty() ? shape.shift : std::min(shape.shift, entries.front().local_header_offset);
  if (!signature_at(archive, at, local_signature) && !entries.empty()) at = entries.front().local_header_offset;
  std::array<std::uint8_t, local_size> h{};
  while (at + local_size <= shape.directory_start && archive.read_at(at, h.data(), h.size()) &&
         le32(h.data()) == local_signature) {
    const zip_entry_info* known = entry_at(entries, at);
    if (known == nullptr) {
      std::string name(le16(&h[26]), '\0');
      if (!archive.read_at(at + local_size, reinterpret_cast<std::uint8_t*>(name.data()), name.size())) name.clear();
      findings.push_back({zip_finding::whole_archive, "a local entry no central entry names", std::move(name)});
    }
    const std::uint64_t next = next_local(archive, at, h, known);
    if (next <= at) break;
    at = next;
  }
}

}  // namespace

std::vector<zip_finding> audit_zip(random_access_input& archive, const std::vector<zip_entry_info>& entries,
                                   const zip_directory_shape& shape) {
  std::vector<zip_finding> findings;
  if (plausible_end_records(archive) > 1) findings.push_back({zip_finding::whole_archive, "more than one end record", {}});
  audit_unfitting_end(archive, shape, findings);
  audit_count(entries, shape, findings);
  audit_second_directory(entries, shape, findings);
  audit_orphan_locals(archive, entries, shape, findings);
  std::uint64_t previous_end = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const zip_entry_info& entry = entries[i];
    if (i > 0 && entry.local_header_offset == entries[i - 1].local_header_offset) {
      // Either name may be the one meant: neither is unpacked.
      findings.push_back({i - 1, "shares its local header with another entry", {}});
      findings.push_back({i, "shares its local header with another entry", {}});
      continue;
    }
    if (i > 0 && entry.local_header_offset < previous_end) findings.push_back({i, "overlaps the entry before it", {}});
    previous_end = std::max(previous_end, data_end(archive, entry));
    if (std::string why = local_disagreement(archive, entry); !why.empty()) findings.push_back({i, std::move(why), {}});
  }
  return findings;
}

}  // namespace krondell
