#include "zip_directory.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

#include "zip_format.h"

namespace krondell {
namespace {

using namespace zip_format;

struct end_record {
  std::uint64_t position = 0;       // the end record's
  std::uint64_t directory_end = 0;  // where the directory stops: the ZIP64 end record or the end record
  std::uint32_t disk = 0;
  std::uint32_t directory_disk = 0;
  std::uint64_t entries_here = 0;
  std::uint64_t entries = 0;
  std::uint64_t directory_size = 0;
  std::uint64_t directory_offset = 0;
  bool offset_known = true;  // false: 0xFFFFFFFF with no ZIP64 record to say where

  // A field marked (all ones) for the ZIP64 end record to give.
  bool defers_to_zip64() const {
    return disk == zip64_mark16 || directory_disk == zip64_mark16 || entries_here == zip64_mark16 ||
           entries == zip64_mark16 || directory_size == zip64_mark32 || directory_offset == zip64_mark32;
  }

  bool same_fields(const end_record& other) const {
    return disk == other.disk && directory_disk == other.directory_disk && entries_here == other.entries_here &&
           entries == other.entries && directory_size == other.directory_size &&
           directory_offset == other.directory_offset;
  }
};

// Scans back from the end for the last end record whose comment fits.
zip_status find_end_record(random_access_input& archive, end_record& end) {
  const std::uint64_t size = archive.size();
  if (size < end_size) return zip_status::not_zip;
  const std::size_t tail_len =
      static_cast<std::size_t>(std::min<std::uint64_t>(size, end_size + max_comment));
  const std::uint64_t tail_start = size - tail_len;
  std::vector<std::uint8_t> tail(tail_len);
  if (!archive.read_at(tail_start, tail.data(), tail_len)) return zip_status::read_error;

  for (std::size_t i = tail_len - end_size + 1; i-- > 0;) {
    const std::uint8_t* p = tail.data() + i;
    if (le32(p) != end_signature) continue;
    if (i + end_size + le16(p + 20) > tail_len) continue;
    end.position = tail_start + i;
    end.directory_end = end.position;
    end.disk = le16(p + 4);
    end.directory_disk = le16(p + 6);
    end.entries_here = le16(p + 8);
    end.entries = le16(p + 10);
    end.directory_size = le32(p + 12);
    end.directory_offset = le32(p + 16);
    return zip_status::ok;
  }
  return zip_status::not_zip;
}

bool signature_at(random_access_input& archive, std::uint64_t offset, std::uint32_t signature) {
  std::array<std::uint8_t, 4> b{};
  return archive.read_at(offset, b.data(), b.size()) && le32(b.data()) == signature;
}

// The ZIP64 end record the locator names; in a self-extractor whose
// offsets were not adjusted it stands just before the locator instead.
zip_status find_zip64_end(random_access_input& archive, std::uint64_t locator, std::uint64_t stated,
                          std::uint64_t& at) {
  if (locator < zip64_end_size) return zip_status::corrupt;
  const std::uint64_t usual = locator - zip64_end_size;
  if (stated <= usual && signature_at(archive, stated, zip64_end_signature)) {
    at = stated;
  } else if (stated < usual && signature_at(archive, usual, zip64_end_signature)) {
    at = usual;
  } else {
    return zip_status::corrupt;
  }
  return zip_status::ok;
}

// The ZIP64 end record that the locator at `locator` (its bytes in l)
// leads to.
zip_status zip64_end_by_locator(random_access_input& archive, const end_record& end, std::uint64_t locator,
                                const std::array<std::uint8_t, zip64_locator_size>& l, end_record& zip64) {
  if (le32(&l[4]) != 0 || le32(&l[16]) > 1) return zip_status::unsupported;
  std::uint64_t at = 0;
  if (const zip_status st = find_zip64_end(archive, locator, le64(&l[8]), at); st != zip_status::ok) return st;
  std::array<std::uint8_t, zip64_end_size> r{};
  if (!archive.read_at(at, r.data(), r.size())) return zip_status::read_error;
  // The record's stated size (after its first 12 bytes) must end by the locator.
  const std::uint64_t record = le64(&r[4]);
  if (record < zip64_end_size - 12 || record > locator - at - 12) return zip_status::corrupt;
  zip64 = end;
  zip64.directory_end = at;
  zip64.disk = le32(&r[16]);
  zip64.directory_disk = le32(&r[20]);
  zip64.entries_here = le64(&r[24]);
  zip64.entries = le64(&r[32]);
  zip64.directory_size = le64(&r[40]);
  zip64.directory_offset = le64(&r[48]);
  return zip_status::ok;
}

// Reads the ZIP64 end record through its locator just before the end
// record; found stays false when there is none. The locator's signature
// may also be the last bytes of a member's name or comment: when it leads
// to no ZIP64 end record and the end record defers nothing to one, the end
// record stands alone, as Info-ZIP unzip, 7-Zip and libarchive read it.
zip_status read_zip64_end(random_access_input& archive, const end_record& end, end_record& zip64, bool& found) {
  found = false;
  if (end.position < zip64_locator_size) return zip_status::ok;
  const std::uint64_t locator = end.position - zip64_locator_size;
  std::array<std::uint8_t, zip64_locator_size> l{};
  if (!archive.read_at(locator, l.data(), l.size()) || le32(l.data()) != zip64_locator_signature)
    return zip_status::ok;
  const zip_status st = zip64_end_by_locator(archive, end, locator, l, zip64);
  found = st == zip_status::ok;
  return found || (st != zip_status::read_error && !end.defers_to_zip64()) ? zip_status::ok : st;
}

// The end record as a reader that takes the ZIP64 record's value only for
// a field the end record marks (0xFFFF or 0xFFFFFFFF) reads it.
end_record deferring_to(const end_record& end, const end_record& zip64) {
  end_record out = end;
  out.directory_end = zip64.directory_end;
  if (end.disk == zip64_mark16) out.disk = zip64.disk;
  if (end.directory_disk == zip64_mark16) out.directory_disk = zip64.directory_disk;
  if (end.entries_here == zip64_mark16) out.entries_here = zip64.entries_here;
  if (end.entries == zip64_mark16) out.entries = zip64.entries;
  if (end.directory_size == zip64_mark32) out.directory_size = zip64.directory_size;
  if (end.directory_offset == zip64_mark32) out.directory_offset = zip64.directory_offset;
  return out;
}

// Finds where the directory really starts; shift is added to every offset.
zip_status locate_directory(random_access_input& archive, const end_record& end,
                            std::uint64_t& start, std::uint64_t& shift) {
  if (end.directory_size > end.directory_end) return zip_status::corrupt;
  const std::uint64_t actual = end.directory_end - end.directory_size;
  // An offset no record states: the directory can only be where its size puts it.
  const std::uint64_t declared = end.offset_known ? end.directory_offset : actual;
  if (end.entries == 0) {
    start = actual;
    shift = actual >= declared ? actual - declared : 0;
    return zip_status::ok;
  }
  if (declared <= actual && signature_at(archive, declared, central_signature)) {
    start = declared;
    shift = 0;
    return zip_status::ok;
  }
  // Offsets written relative to a ZIP that was later put behind a stub.
  if (declared < actual && signature_at(archive, actual, central_signature)) {
    start = actual;
    shift = actual - declared;
    return zip_status::ok;
  }
  return zip_status::corrupt;
}

struct directory_walk {
  random_access_input& archive;
  std::uint64_t position;
  std::uint64_t end;    // end of the directory
  std::uint64_t start;  // local data must lie before this
  std::uint64_t shift;
};

// Whether a whole central record starts where the walk stands.
bool record_fits(directory_walk& walk) {
  std::array<std::uint8_t, central_size> h{};
  if (walk.end - walk.position < central_size) return false;
  if (!walk.archive.read_at(walk.position, h.data(), h.size())) return false;
  if (le32(h.data()) != central_signature) return false;
  const std::uint64_t record = std::uint64_t{central_size} + le16(&h[28]) + le16(&h[30]) + le16(&h[32]);
  return walk.end - walk.position >= record;
}

// The central header's sizes and local header offset, with its ZIP64
// extra read for the fields that defer to one; zip64_extra tells whether
// it has one (a data descriptor's sizes may then be 8 bytes wide).
zip_status central_fields(directory_walk& walk, const std::array<std::uint8_t, central_size>& h,
                          zip64_fields& fields, bool& zip64_extra) {
  fields = {le32(&h[24]), le32(&h[20]), le32(&h[42])};
  const bool marked = fields.any_marked();
  std::vector<std::uint8_t> extra(le16(&h[30]));
  if (!walk.archive.read_at(walk.position + central_size + le16(&h[28]), extra.data(), extra.size()))
    return zip_status::read_error;
  const zip64_extra_status status = apply_zip64_extra(extra, fields);
  zip64_extra = status == zip64_extra_status::applied;
  return !marked || zip64_extra ? zip_status::ok : zip_status::corrupt;
}

zip_status read_entry(directory_walk& walk, zip_entry_info& entry) {
  std::array<std::uint8_t, central_size> h{};
  if (walk.end - walk.position < central_size) return zip_status::corrupt;
  if (!walk.archive.read_at(walk.position, h.data(), h.size())) return zip_status::read_error;
  if (le32(h.data()) != central_signature) return zip_status::corrupt;

  const std::uint16_t name_len = le16(&h[28]);
  const std::uint64_t record = std::uint64_t{central_size} + name_len + le16(&h[30]) + le16(&h[32]);
  if (walk.end - walk.position < record) return zip_status::corrupt;

  entry.flags = le16(&h[8]);
  entry.method = le16(&h[10]);
  entry.crc32 = le32(&h[16]);
  zip64_fields fields;
  if (const zip_status st = central_fields(walk, h, fields, entry.zip64_extra); st != zip_status::ok) return st;
  entry.compressed_size = fields.compressed;
  entry.uncompressed_size = fields.uncompressed;
  // The local header and its data come before the directory.
  if (fields.local_offset > walk.start || walk.shift > walk.start - fields.local_offset) return zip_status::corrupt;
  entry.local_header_offset = fields.local_offset + walk.shift;
  const std::uint64_t room = walk.start - entry.local_header_offset;
  if (room < local_size || room - local_size < entry.compressed_size) return zip_status::corrupt;
  entry.name.assign(name_len, '\0');
  if (name_len != 0 &&
      !walk.archive.read_at(walk.position + central_size,
                            reinterpret_cast<std::uint8_t*>(entry.name.data()), name_len)) {
    return zip_status::read_error;
  }
  walk.position += record;
  return zip_status::ok;
}

// Reads whole records until the directory's size ends; bytes that are no
// whole record stop the walk and set leftover.
zip_status walk_directory(directory_walk walk, std::size_t max_entries,
                          std::vector<zip_entry_info>& entries, bool& leftover) {
  entries.clear();
  while (walk.position < walk.end) {
    if (!record_fits(walk)) {
      leftover = true;
      break;
    }
    if (entries.size() == max_entries) {
      entries.clear();
      return zip_status::too_many_entries;
    }
    zip_entry_info entry;
    if (const zip_status st = read_entry(walk, entry); st != zip_status::ok) {
      entries.clear();
      return st;
    }
    entry.index = entries.size();
    entries.push_back(std::move(entry));
  }
  return zip_status::ok;
}

// Another directory where the stated size puts one, when the stated offset
// already holds one: a reader trusting either field sees its own entries.
void read_second_directory(random_access_input& archive, const end_record& end, std::size_t max_entries,
                           zip_directory_shape& shape) {
  const std::uint64_t actual = end.directory_end - end.directory_size;
  if (shape.directory_start == actual || !signature_at(archive, actual, central_signature)) return;
  shape.second_directory = true;
  bool leftover = false;
  const directory_walk walk{archive, actual, actual + end.directory_size, actual, actual - shape.directory_start};
  shape.second_readable = walk_directory(walk, max_entries, shape.second, leftover) == zip_status::ok;
}

// The directory as a reader taking the end record's own values reads it,
// up to the count that record states.
void read_by_end_record(random_access_input& archive, const end_record& end, std::size_t max_entries,
                        zip_directory_shape& shape) {
  shape.end_records_differ = true;
  if (end.disk != 0 || end.directory_disk != 0 || end.entries_here != end.entries) return;
  std::uint64_t start = 0;
  std::uint64_t shift = 0;
  if (locate_directory(archive, end, start, shift) != zip_status::ok) return;
  bool leftover = false;
  const directory_walk walk{archive, start, start + end.directory_size, start, shift};
  if (walk_directory(walk, max_entries, shape.by_end_record, leftover) != zip_status::ok) return;
  if (shape.by_end_record.size() > end.entries) shape.by_end_record.resize(static_cast<std::size_t>(end.entries));
  shape.by_end_record_readable = true;
}

// The end record, or the ZIP64 one when a locator names it. An offset of
// 0xFFFFFFFF with no ZIP64 record (as Info-ZIP writes when streaming to a
// pipe) leaves the directory where its size puts it.
zip_status read_end_records(random_access_input& archive, end_record& end, end_record& classic, bool& zip64) {
  zip_status st = find_end_record(archive, classic);
  if (st != zip_status::ok) return st;
  end = classic;
  if ((st = read_zip64_end(archive, classic, end, zip64)) != zip_status::ok) return st;
  if (!zip64 && classic.directory_offset == zip64_mark32) end.offset_known = classic.offset_known = false;
  return zip_status::ok;
}

}  // namespace

file_random_access_input::file_random_access_input(std::FILE* file) : file_(file) {
  if (file_ == nullptr || std::fseek(file_, 0, SEEK_END) != 0) return;
  const long end = std::ftell(file_);
  if (end > 0) size_ = static_cast<std::uint64_t>(end);
}

bool file_random_access_input::fill_block(std::uint64_t offset) {
  block_.clear();
  if (offset > static_cast<std::uint64_t>(LONG_MAX)) return false;
  if (std::fseek(file_, static_cast<long>(offset), SEEK_SET) != 0) return false;
  block_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(block_size, size_ - offset)));
  if (std::fread(block_.data(), 1, block_.size(), file_) != block_.size()) {
    block_.clear();
    return false;
  }
  block_offset_ = offset;
  return true;
}

bool file_random_access_input::read_at(std::uint64_t offset, std::uint8_t* buffer,
                                       std::size_t n) {
  if (file_ == nullptr || n > size_ || offset > size_ - n) return false;
  if (n == 0) return true;
  const bool in_block = offset >= block_offset_ && offset - block_offset_ <= block_.size() &&
                        n <= block_.size() - (offset - block_offset_);
  if (!in_block) {
    if (n > block_size / 2) {
      // Large reads go straight to the file.
      if (offset > static_cast<std::uint64_t>(LONG_MAX)) return false;
      if (std::fseek(file_, static_cast<long>(offset), SEEK_SET) != 0) return false;
      return std::fread(buffer, 1, n, file_) == n;
    }
    if (!fill_block(offset)) return false;
  }
  std::memcpy(buffer, block_.data() + (offset - block_offset_), n);
  return true;
}

bool memory_random_access_input::read_at(std::uint64_t offset, std::uint8_t* buffer,
                                         std::size_t n) {
  if (n > size_ || offset > size_ - n) return false;
  if (n != 0) std::memcpy(buffer, data_ + offset, n);
  return true;
}

zip_status read_zip_directory(random_access_input& archive, std::size_t max_entries,
                              std::vector<zip_entry_info>& entries, zip_directory_shape& shape) {
  entries.clear();
  shape = zip_directory_shape{};
  end_record end;
  end_record classic;
  bool zip64 = false;
  zip_status st = read_end_records(archive, end, classic, zip64);
  if (st != zip_status::ok) return st;
  if (end.disk != 0 || end.directory_disk != 0 || end.entries_here != end.entries) {
    return zip_status::unsupported;
  }
  if (end.entries > max_entries) return zip_status::too_many_entries;
  shape.end_position = end.position;
  shape.stated_entries = static_cast<std::size_t>(end.entries);
  shape.zip64 = zip64;

  std::uint64_t start = 0;
  std::uint64_t shift = 0;
  if ((st = locate_directory(archive, end, start, shift)) != zip_status::ok) return st;
  shape.directory_start = start;
  shape.shift = shift;
  st = walk_directory({archive, start, start + end.directory_size, start, shift}, max_entries, entries,
                      shape.leftover);
  if (st != zip_status::ok) return st;
  read_second_directory(archive, end, max_entries, shape);
  if (const end_record deferring = deferring_to(classic, end); zip64 && !deferring.same_fields(end))
    read_by_end_record(archive, deferring, max_entries, shape);
  return zip_status::ok;
}

zip_status read_zip_directory(random_access_input& archive, std::size_t max_entries,
                              std::vector<zip_entry_info>& entries) {
  zip_directory_shape shape;
  const zip_status st = read_zip_directory(archive, max_entries, entries, shape);
  if (st != zip_status::ok) return st;
  if (shape.leftover || entries.size() != shape.stated_entries) {
    entries.clear();
    return zip_status::corrupt;
  }
  return zip_status::ok;
}

std::size_t zip_entry_stream::read(std::uint8_t* buffer, std::size_t size) {
  if (archive_ == nullptr || failed_) return 0;
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, left_));
  if (n == 0) return 0;
  if (!archive_->read_at(position_, buffer, n)) {
    failed_ = true;
    return 0;
  }
  position_ += n;
  left_ -= n;
  return n;
}

zip_status locate_zip_entry_data(random_access_input& archive, const zip_entry_info& entry,
                                 std::uint64_t& data_offset) {
  std::array<std::uint8_t, local_size> h{};
  const std::uint64_t size = archive.size();
  if (entry.local_header_offset > size || size - entry.local_header_offset < local_size) {
    return zip_status::corrupt;
  }
  if (!archive.read_at(entry.local_header_offset, h.data(), h.size())) {
    return zip_status::read_error;
  }
  if (le32(h.data()) != local_signature) return zip_status::corrupt;
  // The local lengths, not the central ones: the two may differ.
  const std::uint64_t data = entry.local_header_offset + local_size + le16(&h[26]) + le16(&h[28]);
  if (data > size || size - data < entry.compressed_size) return zip_status::corrupt;
  data_offset = data;
  return zip_status::ok;
}

zip_status open_zip_entry(random_access_input& archive, const zip_entry_info& entry,
                          zip_entry_stream& stream) {
  stream = zip_entry_stream{};
  std::uint64_t data = 0;
  const zip_status status = locate_zip_entry_data(archive, entry, data);
  if (status != zip_status::ok) return status;
  stream.archive_ = &archive;
  stream.position_ = data;
  stream.left_ = entry.compressed_size;
  return zip_status::ok;
}

const char* zip_status_name(zip_status status) {
  switch (status) {
    case zip_status::ok: return "ok";
    case zip_status::not_zip: return "not a zip archive";
    case zip_status::corrupt: return "corrupt zip directory";
    case zip_status::too_many_entries: return "too many entries";
    case zip_status::unsupported: return "unsupported zip variant";
    case zip_status::read_error: return "read error";
  }
  return "unknown";
}

}  // namespace krondell
