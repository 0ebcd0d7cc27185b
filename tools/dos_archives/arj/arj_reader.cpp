// Header walking for ARJ archives; decoding itself is in arj_decode.cpp.
#include "arj_reader.h"

#include <cstring>
#include <string>

#include "arj_stream.h"

namespace krondell {

namespace {

constexpr std::uint8_t id_low = 0x60;
constexpr std::uint8_t id_high = 0xEA;
constexpr std::size_t id_and_size = 4;
constexpr std::size_t crc_size = 4;

std::uint16_t get16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

std::uint32_t get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

/// What a basic header of `size` bytes at `raw` holds, once its CRC is
/// known to match: the fixed fields and the NUL-terminated name after
/// them. False when the fields do not fit the size.
struct basic_header {
  std::uint8_t version;
  std::uint8_t min_version;
  std::uint8_t host_os;
  std::uint8_t flags;
  std::uint8_t method;
  std::uint8_t file_type;
  std::uint32_t date_time;
  std::uint32_t compressed_size;
  std::uint32_t original_size;
  std::uint32_t crc32;
  std::uint16_t file_mode;
  const std::uint8_t* name;
  std::size_t name_length;
};

bool parse_basic(const std::uint8_t* raw, std::size_t size, basic_header& header) {
  const std::size_t first = raw[0];
  if (first < arj_min_first_header || first > size) return false;
  header.version = raw[1];
  header.min_version = raw[2];
  header.host_os = raw[3];
  header.flags = raw[4];
  header.method = raw[5];
  header.file_type = raw[6];
  header.date_time = get32(raw + 8);
  header.compressed_size = get32(raw + 12);
  header.original_size = get32(raw + 16);
  header.crc32 = get32(raw + 20);
  header.file_mode = get16(raw + 26);
  const void* end = std::memchr(raw + first, 0, size - first);
  if (end == nullptr) return false;  // the name must end inside the header
  header.name = raw + first;
  header.name_length = static_cast<std::size_t>(static_cast<const std::uint8_t*>(end) - header.name);
  return true;
}

void copy_name(const basic_header& header, char* name, std::size_t& length) {
  std::memcpy(name, header.name, header.name_length);
  name[header.name_length] = '\0';
  length = header.name_length;
}

enum class header_check { valid, cut_short, invalid };

/// Whether a complete header with a matching CRC-32 starts at the input's
/// position (the id already seen); its size is at `size`. Consumes nothing.
header_check check_header(archive_input& in, std::size_t size) {
  const std::size_t total = id_and_size + size + crc_size;
  if (in.fill(total) < total) return header_check::cut_short;
  const std::uint8_t* p = in.data();
  if (arj_crc32(p + id_and_size, size) != get32(p + id_and_size + size)) return header_check::invalid;
  return header_check::valid;
}

bool plausible_size(std::size_t size) {
  return size >= arj_min_first_header && size <= arj_max_header;
}

/// Passes over the extended headers after a basic header, checking each
/// one's CRC-32 as it streams by.
arj_header_status skip_extended_headers(archive_input& in) {
  for (;;) {
    if (in.fill(2) < 2) return arj_header_status::truncated;
    std::size_t left = get16(in.data());
    in.consume(2);
    if (left == 0) return arj_header_status::entry;
    std::uint32_t crc = 0xFFFFFFFFU;
    while (left > 0) {
      const std::size_t visible = in.fill(1);
      if (visible == 0) return arj_header_status::truncated;
      const std::size_t n = visible < left ? visible : left;
      crc = arj_crc32_update(crc, in.data(), n);
      in.consume(n);
      left -= n;
    }
    if (in.fill(crc_size) < crc_size) return arj_header_status::truncated;
    const bool matches = ~crc == get32(in.data());
    in.consume(crc_size);
    if (!matches) return arj_header_status::corrupt;
  }
}

arj_member classify(const arj_entry& entry);

void fill_entry(const basic_header& header, arj_entry& entry) {
  copy_name(header, entry.name, entry.name_length);
  entry.method = header.method;
  entry.file_type = header.file_type;
  entry.flags = header.flags;
  entry.host_os = header.host_os;
  entry.version = header.version;
  entry.min_version = header.min_version;
  entry.date_time = header.date_time;
  entry.compressed_size = header.compressed_size;
  entry.original_size = header.original_size;
  entry.crc32 = header.crc32;
  entry.file_mode = header.file_mode;
  entry.member = classify(entry);
}

arj_member classify(const arj_entry& entry) {
  if ((entry.flags & arj_flag_garbled) != 0) return arj_member::encrypted;
  if ((entry.flags & (arj_flag_volume | arj_flag_extfile)) != 0) return arj_member::split;
  if (entry.method < 0 || entry.method > arj_max_method) return arj_member::unsupported;
  if (entry.file_type != arj_type_binary && entry.file_type != arj_type_text) return arj_member::unsupported;
  return arj_member::readable;
}

/// Entries that stand for no file content: ARJ makes a folder, names a
/// disk or marks a chapter.
bool passed_over(int file_type) {
  return file_type == arj_type_directory || file_type == arj_type_volume_label || file_type == arj_type_chapter_label;
}

// As ARJ does: the first 0x60 0xEA followed by a plausible size, a whole
// header and a matching CRC-32 is the main header; anything before it is a
// self-extractor's stub. A near miss moves on by one byte. On entry the
// header is read into `info` and consumed; its extended headers follow.
arj_header_status find_main_header(archive_input& input, arj_archive_info& info) {
  bool cut_short = false;
  std::uint64_t checked_bytes = 0;
  while (input.offset() <= arj_max_stub_bytes) {
    if (input.fill(id_and_size) < id_and_size) break;
    const std::uint8_t* p = input.data();
    if (p[0] != id_low) {
      const void* mark = std::memchr(p, id_low, input.visible());
      const std::size_t jump =
          mark == nullptr ? input.visible() : static_cast<std::size_t>(static_cast<const std::uint8_t*>(mark) - p);
      const std::uint64_t room = arj_max_stub_bytes + 1 - input.offset();
      input.consume(jump < room ? jump : static_cast<std::size_t>(room));
      continue;
    }
    const std::size_t size = get16(p + 2);
    if (p[1] == id_high && plausible_size(size)) {
      checked_bytes += size;
      if (checked_bytes > arj_max_search_crc_bytes) return arj_header_status::corrupt;
      const header_check check = check_header(input, size);
      if (check == header_check::valid) {
        basic_header header{};
        if (!parse_basic(input.data() + id_and_size, size, header)) return arj_header_status::corrupt;
        copy_name(header, info.name, info.name_length);
        info.flags = header.flags;
        info.host_os = header.host_os;
        info.stub_bytes = input.offset();
        input.consume(id_and_size + size + crc_size);
        return arj_header_status::entry;
      }
      cut_short = cut_short || check == header_check::cut_short;
    }
    input.consume(1);
  }
  return cut_short ? arj_header_status::truncated : arj_header_status::not_arj;
}

// Bytes already in memory, as the reader's input.
class span_input final : public byte_input {
public:
  explicit span_input(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::size_t read(std::uint8_t* buffer, std::size_t size) override {
    const std::size_t left = bytes_.size() - at_;
    const std::size_t n = size < left ? size : left;
    if (n == 0) return 0;
    std::memcpy(buffer, bytes_.data() + at_, n);
    at_ += n;
    return n;
  }

private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

}  // namespace

arj_reader::arj_reader(byte_input& in)
    : arj_walk(in),
      work_(std::make_unique<arj_workspace>()),
      archive_(std::make_unique<arj_archive_info>()),
      current_(std::make_unique<arj_entry>()) {}

arj_reader::~arj_reader() = default;

// The main header, behind a self-extractor's stub if there is one, and its
// extended headers.
arj_header_status arj_reader::start() {
  const arj_header_status status = find_main_header(input(), *archive_);
  return status == arj_header_status::entry ? skip_extended_headers(input()) : status;
}

arj_header_status find_arj_main_header(std::span<const std::uint8_t> first_bytes, std::uint64_t& offset) {
  if (first_bytes.size() > arj_main_header_reach) first_bytes = first_bytes.first(arj_main_header_reach);
  span_input bytes(first_bytes);
  archive_input input(bytes);
  const auto info = std::make_unique<arj_archive_info>();
  const arj_header_status status = find_main_header(input, *info);
  if (status == arj_header_status::entry) offset = info->stub_bytes;
  return status;
}

arj_header_status arj_reader::read_header() {
  for (;;) {
    const std::size_t visible = input().fill(id_and_size);
    if (visible < 2) return arj_header_status::truncated;
    const std::uint8_t* p = input().data();
    if (p[0] != id_low || p[1] != id_high) return arj_header_status::corrupt;
    if (visible < id_and_size) return arj_header_status::truncated;
    const std::size_t size = get16(p + 2);
    if (size == 0) {
      input().consume(id_and_size);
      return arj_header_status::end;
    }
    if (!plausible_size(size)) return arj_header_status::corrupt;
    const header_check check = check_header(input(), size);
    if (check == header_check::cut_short) return arj_header_status::truncated;
    if (check == header_check::invalid) return arj_header_status::corrupt;
    // The header's bytes live in the read buffer, which the extended
    // headers may move: take everything from them first.
    basic_header header{};
    if (!parse_basic(input().data() + id_and_size, size, header)) return arj_header_status::corrupt;
    fill_entry(header, *current_);
    input().consume(id_and_size + size + crc_size);
    const arj_header_status extended = skip_extended_headers(input());
    if (extended != arj_header_status::entry) return extended;

    if (passed_over(header.file_type)) {
      ++skipped_entries_;
      if (!pass(header.compressed_size)) return arj_header_status::truncated;
      continue;
    }
    begin_member(header.compressed_size);
    return arj_header_status::entry;
  }
}

decode_status arj_reader::decode(member_source& source, byte_output& out) {
  const arj_entry& entry = *current_;
  if (entry.member != arj_member::readable) return decode_status::unsupported;
  arj_sink sink(out, entry.original_size);
  bool well_formed = true;
  switch (entry.method) {
    case 0: well_formed = copy_stored(source, sink); break;
    case 4: well_formed = arj_decode_fast(*work_, source, sink, entry.original_size); break;
    default: well_formed = arj_decode_huffman(*work_, source, sink, entry.original_size); break;
  }
  return member_status(well_formed, source, sink, entry.crc32);
}

namespace {

// Why a member is never decoded, when it is not.
const char* refusal(arj_member member) {
  switch (member) {
    case arj_member::encrypted: return "garbled (encrypted with a password)";
    case arj_member::split: return "split over several volumes";
    case arj_member::unsupported: return "unsupported method or file type";
    default: return nullptr;
  }
}

}  // namespace

void arj_reader::describe(const arj_entry& entry, member_header& header) {
  header.name = entry.stored_name();
  header.size = entry.original_size;
  header.method = "arj" + std::to_string(entry.method);
  header.refused = refusal(entry.member);
}

const char* arj_reader::walk_note(header_status end) const {
  return end != header_status::entry && archive_->multi_volume() ? "one volume of several" : nullptr;
}

}  // namespace krondell
