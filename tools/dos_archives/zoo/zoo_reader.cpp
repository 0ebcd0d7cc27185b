// Header walking for ZOO archives; decoding itself is in zoo_decode.cpp.
#include "zoo_reader.h"

#include <cstring>

#include "zoo_decode.h"

namespace krondell {

namespace {

constexpr std::uint32_t zoo_tag = 0xFDC4A7DCU;
constexpr std::size_t tag_offset = 20;
// Text, tag, first-entry offset, its negation, two version bytes. Zoo 2.x
// adds a type, the archive comment and version flags after them; the first
// entry offset passes over whatever is there.
constexpr std::size_t archive_header_size = 34;
// Tag, type, method, next, offset, date, time, CRC, two sizes, two version
// bytes, deleted, structure, comment offset and size, the 13-byte name.
constexpr std::size_t fixed_entry_size = 51;
// Type 2 adds the variable part's length, a time zone and the entry's CRC.
constexpr std::size_t type2_entry_size = fixed_entry_size + 5;
constexpr std::size_t entry_crc_offset = fixed_entry_size + 3;

std::uint16_t get16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

std::uint32_t get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint32_t get24(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16;
}

void parse_fixed_part(const std::uint8_t* raw, zoo_entry& entry) {
  entry = zoo_entry{};
  entry.type = raw[4];
  entry.method = raw[5];
  entry.next_offset = get32(raw + 6);
  entry.data_offset = get32(raw + 10);
  entry.date = get16(raw + 14);
  entry.time = get16(raw + 16);
  entry.crc16 = get16(raw + 18);
  entry.original_size = get32(raw + 20);
  entry.compressed_size = get32(raw + 24);
  entry.major_version = raw[28];
  entry.minor_version = raw[29];
  entry.deleted = raw[30] == 1;
  entry.comment_offset = get32(raw + 32);
  entry.comment_size = get16(raw + 36);
  std::size_t length = 0;
  while (length < 13 && raw[38 + length] != 0) {
    entry.short_name[length] = static_cast<char>(raw[38 + length]);
    ++length;
  }
}

// The variable part: name and folder lengths, the names, then system,
// attributes, version flags and version number, each only when the part is
// long enough to hold it. False when the names run past the part.
bool parse_variable_part(const std::uint8_t* part, std::size_t size, zoo_entry& entry) {
  const std::size_t name_size = size > 0 ? part[0] : 0;
  const std::size_t folder_size = size > 1 ? part[1] : 0;
  const std::size_t names_end = 2 + name_size + folder_size;
  if ((name_size != 0 || folder_size != 0) && names_end > size) return false;
  entry.long_name_size = static_cast<std::uint8_t>(name_size);
  std::memcpy(entry.long_name, part + 2, name_size);
  entry.folder_size = static_cast<std::uint8_t>(folder_size);
  std::memcpy(entry.folder, part + 2 + name_size, folder_size);
  if (size >= names_end + 2) entry.system_id = get16(part + names_end);
  if (size >= names_end + 5) entry.attributes = get24(part + names_end + 2);
  if (size >= names_end + 6) entry.version_flags = part[names_end + 5];
  if (size >= names_end + 8) entry.version = get16(part + names_end + 6);
  return true;
}

std::string field_text(const char* field, std::size_t size) {
  const void* nul = std::memchr(field, '\0', size);
  if (nul != nullptr) size = static_cast<std::size_t>(static_cast<const char*>(nul) - field);
  return std::string(field, size);
}

}  // namespace

std::string zoo_stored_name(const zoo_entry& entry) {
  std::string name = field_text(entry.folder, entry.folder_size);
  if (!name.empty()) name += '/';
  const std::string long_name = field_text(entry.long_name, entry.long_name_size);
  name += long_name.empty() ? std::string(entry.short_name) : long_name;
  return name;
}

zoo_reader::zoo_reader(byte_input& in) : zoo_walk(in), work_(std::make_unique<zoo_workspace>()) {}

zoo_reader::~zoo_reader() = default;

// The archive header, naming where the first entry lies.
zoo_header_status zoo_reader::start() {
  std::uint8_t raw[archive_header_size];
  const std::size_t got = input().read(raw, sizeof raw);
  if (got < tag_offset + 4 || get32(raw + tag_offset) != zoo_tag) return zoo_header_status::not_zoo;
  if (got < sizeof raw) return zoo_header_status::truncated;
  const std::uint32_t first = get32(raw + 24);
  const std::uint32_t minus = get32(raw + 28);
  // The second field is the first's two's complement: a check Zoo makes too.
  if (first + minus != 0 || first < archive_header_size) return zoo_header_status::corrupt;
  next_entry_ = first;
  return zoo_header_status::entry;
}

// Passes over the bytes up to `position`, which must not lie behind us.
zoo_header_status zoo_reader::move_to(std::uint64_t position) {
  if (position < input().offset()) return zoo_header_status::corrupt;
  const std::uint64_t gap = position - input().offset();
  const std::uint64_t passed = input().skip(gap);
  skipped_bytes_ += passed;
  return passed == gap ? zoo_header_status::entry : zoo_header_status::truncated;
}

zoo_header_status zoo_reader::read_header() {
  if (entries_read_ == zoo_max_entries) return zoo_header_status::corrupt;
  const std::uint64_t entry_start = next_entry_;
  zoo_header_status status = move_to(entry_start);
  if (status != zoo_header_status::entry) return status;

  std::uint8_t raw[type2_entry_size + zoo_max_variable_part];
  std::size_t got = input().read(raw, fixed_entry_size);
  if (got < 4) return zoo_header_status::truncated;
  if (get32(raw) != zoo_tag) return zoo_header_status::corrupt;
  if (got < fixed_entry_size) return zoo_header_status::truncated;
  zoo_entry read{};
  parse_fixed_part(raw, read);
  if (read.type != 1 && read.type != 2) return zoo_header_status::corrupt;

  if (read.type == 2) {
    got = input().read(raw + fixed_entry_size, type2_entry_size - fixed_entry_size);
    if (got < type2_entry_size - fixed_entry_size) return zoo_header_status::truncated;
    const std::size_t variable_size = get16(raw + fixed_entry_size);
    if (variable_size > zoo_max_variable_part) return zoo_header_status::corrupt;
    got = input().read(raw + type2_entry_size, variable_size);
    if (got < variable_size) return zoo_header_status::truncated;
    // The entry's CRC covers all of it, with the CRC field taken as zero.
    const std::uint16_t stored_crc = get16(raw + entry_crc_offset);
    raw[entry_crc_offset] = raw[entry_crc_offset + 1] = 0;
    if (arc_crc16(0, raw, type2_entry_size + variable_size) != stored_crc) {
      return zoo_header_status::corrupt;
    }
    if (!parse_variable_part(raw + type2_entry_size, variable_size, read)) {
      return zoo_header_status::corrupt;
    }
  }

  if (read.next_offset == 0) {
    // The entry ending the chain holds nothing; one that claims data is
    // a member some reader might still unpack.
    const bool blank = read.compressed_size == 0 && read.original_size == 0;
    return blank ? zoo_header_status::end : zoo_header_status::corrupt;
  }
  // Forward only: data after this header, the next entry after the data.
  const std::uint64_t data_end = std::uint64_t{read.data_offset} + read.compressed_size;
  if (read.data_offset < input().offset() || read.next_offset < data_end) {
    return zoo_header_status::corrupt;
  }
  status = move_to(read.data_offset);
  if (status != zoo_header_status::entry) return status;

  next_entry_ = read.next_offset;
  current_ = read;
  begin_member(read.compressed_size);
  ++entries_read_;
  return zoo_header_status::entry;
}

decode_status zoo_reader::decode(member_source& source, byte_output& out) {
  const zoo_entry& entry = current_;
  if (entry.method < 0 || entry.method > 2 || (entry.method == 2 && !zoo_lh5_available()))
    return decode_status::unsupported;
  entry_sink sink(out, entry.original_size);
  bool well_formed = true;
  switch (entry.method) {
    case 0: well_formed = arc_copy(source, sink); break;
    case 1: well_formed = zoo_unlzd(*work_, source, sink); break;
    default: well_formed = zoo_unlh5(source, sink); break;
  }
  return member_status(well_formed, source, sink, entry.crc16);
}

void zoo_reader::describe(const zoo_entry& entry, member_header& header) {
  header.name = zoo_stored_name(entry);
  header.size = entry.original_size;
  header.method = "zoo" + std::to_string(entry.method);
  header.refused = nullptr;
}

const char* zoo_reader::walk_note(header_status) const {
  return nullptr;
}

}  // namespace krondell
