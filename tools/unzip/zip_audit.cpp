#include "zip_audit.h"

#include <algorithm>
#include <array>
#include <string>

#include "zip_format.h"

namespace krondell {
namespace {

using namespace zip_format;

// A local header and what its ZIP64 extra says of its sizes.
struct local_header {
  std::array<std::uint8_t, local_size> h{};
  zip64_fields sizes;
  bool sizes_known = true;  // false: a marked size and no ZIP64 value for it
  bool zip64 = false;       // a ZIP64 extra, so a data descriptor holds 8-byte sizes

  bool descriptor() const { return (le16(&h[6]) & flag_descriptor) != 0; }
  std::uint16_t name_size() const { return le16(&h[26]); }
  std::uint16_t extra_size() const { return le16(&h[28]); }
};

bool read_local_header(random_access_input& archive, std::uint64_t at, local_header& local) {
  if (!archive.read_at(at, local.h.data(), local.h.size()) || le32(local.h.data()) != local_signature) return false;
  local.sizes = {le32(&local.h[22]), le32(&local.h[18]), 0};
  std::vector<std::uint8_t> extra(local.extra_size());
  if (!archive.read_at(at + local_size + local.name_size(), extra.data(), extra.size())) {
    local.sizes_known = !local.sizes.any_marked();
    return true;
  }
  const zip64_extra_status status = apply_zip64_extra(extra, local.sizes);
  local.zip64 = status == zip64_extra_status::applied;
  local.sizes_known = status == zip64_extra_status::applied || status == zip64_extra_status::none;
  return true;
}

// A local size or CRC agrees when equal; with the data-descriptor flag a
// zero defers to the descriptor.
bool field_agrees(std::uint64_t local, std::uint64_t central, bool descriptor) {
  return local == central || (descriptor && local == 0);
}

// A marked local size with no ZIP64 value defers to the descriptor, if any.
bool sizes_agree(const local_header& local, const zip_entry_info& entry) {
  if (!local.sizes_known) return local.descriptor();
  return field_agrees(local.sizes.compressed, entry.compressed_size, local.descriptor()) &&
         field_agrees(local.sizes.uncompressed, entry.uncompressed_size, local.descriptor());
}

// The data descriptor after an entry's data (4-byte sizes, or 8; its
// signature optional), as a reader taking that width reads it.
struct data_descriptor {
  bool read = false;  // false: not all of it is in the file
  bool signed_ = false;
  std::uint32_t crc = 0;
  std::uint64_t compressed = 0;
  std::uint64_t uncompressed = 0;
};

data_descriptor read_descriptor(random_access_input& archive, const zip_entry_info& entry, std::size_t wide) {
  data_descriptor out;
  std::uint64_t data = 0;
  if (locate_zip_entry_data(archive, entry, data) != zip_status::ok) return out;
  std::uint64_t at = data + entry.compressed_size;
  if (at < data) return out;
  std::array<std::uint8_t, 4> first{};
  if (!archive.read_at(at, first.data(), first.size())) return out;
  // A CRC may equal the signature; then the fields after it decide.
  out.signed_ = le32(first.data()) == descriptor_signature;
  std::array<std::uint8_t, 4 + 2 * 8> fields{};
  if (out.signed_) at += 4;
  if (!archive.read_at(at, fields.data(), 4 + 2 * wide)) return out;
  const auto value = [&fields, wide](std::size_t offset) {
    return wide == 8 ? le64(fields.data() + offset) : std::uint64_t{le32(fields.data() + offset)};
  };
  out = {true, out.signed_, le32(fields.data()), value(4), value(4 + wide)};
  return out;
}

// The widths a descriptor's sizes may have: 8 bytes after a local ZIP64
// extra. With one only in the central header writers differ (8 bytes when
// the sizes need them, which a streaming writer could not tell the local
// header; 4 when the extra is there for the offset alone), so either is
// read, 8 first: Info-ZIP unzip and 7-Zip unpack both by the central sizes.
std::vector<std::size_t> descriptor_widths(const zip_entry_info& entry, const local_header& local) {
  if (local.zip64) return {8};
  if (entry.zip64_extra) return {8, 4};
  return {4};
}

// Empty when a descriptor read with this width agrees with the central
// entry, else why not.
std::string descriptor_mismatch(const data_descriptor& descriptor, const zip_entry_info& entry) {
  if (descriptor.crc != entry.crc32) return "data descriptor states another CRC";
  if (descriptor.compressed != entry.compressed_size || descriptor.uncompressed != entry.uncompressed_size)
    return "data descriptor states other sizes";
  return {};
}

// The width of the entry's descriptor: the first that agrees with the
// central entry, else the first it may have.
std::size_t descriptor_width(random_access_input& archive, const zip_entry_info& entry, const local_header& local) {
  const std::vector<std::size_t> widths = descriptor_widths(entry, local);
  for (const std::size_t wide : widths) {
    const data_descriptor descriptor = read_descriptor(archive, entry, wide);
    if (descriptor.read && descriptor_mismatch(descriptor, entry).empty()) return wide;
  }
  return widths.front();
}

// With the data-descriptor flag the descriptor after the data states the
// CRC and sizes: empty when it agrees with the central entry, else why not.
// A descriptor that cannot be read is left to the unpacking, which reports
// a short entry.
std::string descriptor_disagreement(random_access_input& archive, const zip_entry_info& entry,
                                    const local_header& local) {
  const data_descriptor descriptor = read_descriptor(archive, entry, descriptor_width(archive, entry, local));
  return descriptor.read ? descriptor_mismatch(descriptor, entry) : std::string{};
}

std::string local_disagreement(random_access_input& archive, const zip_entry_info& entry) {
  local_header local;
  if (!read_local_header(archive, entry.local_header_offset, local)) return {};  // reported when the entry is opened
  if (le16(&local.h[8]) != entry.method) return "local header names another method";
  if (!field_agrees(le32(&local.h[14]), entry.crc32, local.descriptor())) return "local header states another CRC";
  if (!sizes_agree(local, entry)) return "local header states other sizes";
  if (local.descriptor()) {
    if (std::string why = descriptor_disagreement(archive, entry, local); !why.empty()) return why;
  }
  std::string name(local.name_size(), '\0');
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

// Only what both readings list is read the same by every reader.
void withhold_unlisted(const std::vector<zip_entry_info>& entries, const std::vector<zip_entry_info>& other,
                       const char* reason, std::vector<zip_finding>& findings) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const bool listed = std::any_of(other.begin(), other.end(),
                                    [&](const zip_entry_info& o) { return same_entry(entries[i], o); });
    if (!listed) findings.push_back({i, reason, {}});
  }
}

void audit_second_directory(const std::vector<zip_entry_info>& entries, const zip_directory_shape& shape,
                            std::vector<zip_finding>& findings) {
  if (!shape.second_directory) return;
  findings.push_back({zip_finding::whole_archive, "a second central directory", {}});
  if (!shape.second_readable) return;  // a reader of that one refuses the archive
  withhold_unlisted(entries, shape.second, "not in the other central directory", findings);
}

// A reader taking the end record's own values where they differ from the
// ZIP64 record's reads the directory they state.
void audit_end_records(const std::vector<zip_entry_info>& entries, const zip_directory_shape& shape,
                       std::vector<zip_finding>& findings) {
  if (!shape.end_records_differ) return;
  findings.push_back({zip_finding::whole_archive, "the end record and the ZIP64 end record disagree", {}});
  if (!shape.by_end_record_readable) return;  // a reader of the end record refuses the archive
  withhold_unlisted(entries, shape.by_end_record, "not in the directory the end record states", findings);
}

const zip_entry_info* entry_at(const std::vector<zip_entry_info>& entries, std::uint64_t offset) {
  const auto it = std::lower_bound(entries.begin(), entries.end(), offset,
                                   [](const zip_entry_info& e, std::uint64_t at) { return e.local_header_offset < at; });
  return it != entries.end() && it->local_header_offset == offset ? &*it : nullptr;
}

// Where a reader going from local record to local record looks next after
// the record at `at`, or `at` itself when it cannot tell.
std::uint64_t next_local(random_access_input& archive, std::uint64_t at, const local_header& local,
                         const zip_entry_info* known) {
  const bool descriptor = local.descriptor();
  if (known == nullptr && !local.sizes_known) return at;
  const std::size_t wide = known != nullptr ? descriptor_width(archive, *known, local) : local.zip64 ? 8 : 4;
  const std::uint64_t packed = known != nullptr ? known->compressed_size : local.sizes.compressed;
  if (known == nullptr && descriptor && packed == 0) return at;
  const std::uint64_t header = at + local_size + local.name_size() + local.extra_size();
  if (header > archive.size() || packed > archive.size() - header) return at;
  std::uint64_t next = header + packed;
  // CRC and two sizes.
  const std::uint64_t descriptor_size = 4 + 2 * wide;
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
  local_header local;
  while (at + local_size <= shape.directory_start && read_local_header(archive, at, local)) {
    const zip_entry_info* known = entry_at(entries, at);
    if (known == nullptr) {
      std::string name(local.name_size(), '\0');
      if (!archive.read_at(at + local_size, reinterpret_cast<std::uint8_t*>(name.data()), name.size())) name.clear();
      findings.push_back({zip_finding::whole_archive, "a local entry no central entry names", std::move(name)});
    }
    const std::uint64_t next = next_local(archive, at, local, known);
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
  audit_end_records(entries, shape, findings);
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

bool only_listed_local_records(random_access_input& archive, const std::vector<zip_entry_info>& entries,
                               const zip_directory_shape& shape) {
  if (shape.shift != 0) return false;
  const std::uint64_t end = std::min(shape.directory_start, archive.size());
  constexpr std::size_t block = 64 * 1024;
  std::vector<std::uint8_t> bytes(block);
  // Blocks overlap by three bytes, so a signature across two is seen whole.
  for (std::uint64_t at = 0; at + 4 <= end; at += block - 3) {
    const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(block, end - at));
    if (!archive.read_at(at, bytes.data(), size)) return false;
    for (std::size_t i = 0; i + 4 <= size; ++i)
      if (le32(bytes.data() + i) == local_signature && entry_at(entries, at + i) == nullptr) return false;
  }
  return true;
}

}  // namespace krondell
