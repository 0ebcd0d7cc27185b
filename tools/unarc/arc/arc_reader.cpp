// Header walking for ARC archives; decoding itself is in arc_decode.cpp.
#include "arc_reader.h"

#include <string>

#include "arc_stream.h"

namespace krondell {

namespace {

constexpr int arc_mark = 0x1A;
constexpr std::size_t name_field = 13;
// Header bytes after the mark and method byte: name, compressed size, date,
// time, CRC and (except for method 1) the original size.
constexpr std::size_t old_header_rest = name_field + 4 + 2 + 2 + 2;
constexpr std::size_t header_rest = old_header_rest + 4;

std::uint16_t get16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

std::uint32_t get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void parse_header(int method, const std::uint8_t* raw, arc_entry& entry) {
  std::size_t length = 0;
  while (length < sizeof entry.name - 1 && raw[length] != 0) {
    entry.name[length] = static_cast<char>(raw[length]);
    ++length;
  }
  while (length < sizeof entry.name) entry.name[length++] = '\0';
  const std::uint8_t* p = raw + name_field;
  entry.method = method;
  entry.compressed_size = get32(p);
  entry.date = get16(p + 4);
  entry.time = get16(p + 6);
  entry.crc16 = get16(p + 8);
  entry.original_size = method == 1 ? entry.compressed_size : get32(p + 10);
}

// As SEA's ARC named its methods.
std::string arc_method_name(int method) {
  switch (method) {
    case 1:
    case 2: return "stored";
    case 3: return "packed";
    case 4: return "squeezed";
    case 5:
    case 6:
    case 7:
    case 8: return "crunched";
    case 9: return "squashed";
    default: return "method " + std::to_string(method);
  }
}

}  // namespace

arc_reader::arc_reader(byte_input& in) : arc_walk(in), work_(std::make_unique<arc_workspace>()) {}

arc_reader::~arc_reader() = default;

arc_header_status arc_reader::read_header() {
  archive_input& in = input();
  const int mark = in.get();
  if (mark < 0) return first_ ? arc_header_status::not_arc : arc_header_status::truncated;
  if (mark != arc_mark) {
    if (first_) return arc_header_status::not_arc;
    const arc_header_status found = find_mark();
    if (found != arc_header_status::entry) return found;
  }
  const int method = in.get();
  if (method < 0) return arc_header_status::truncated;
  if (method == 0) return arc_header_status::end;

  std::uint8_t raw[header_rest];
  const std::size_t size = method == 1 ? old_header_rest : header_rest;
  if (in.read(raw, size) < size) return arc_header_status::truncated;
  parse_header(method, raw, current_);

  first_ = false;
  begin_member(current_.compressed_size);
  return arc_header_status::entry;
}

// The byte just read was not a mark: search a bounded distance for one, as
// ARC itself does, counting everything passed over.
arc_header_status arc_reader::find_mark() {
  std::uint64_t skipped = 1;
  for (;;) {
    const int c = input().get();
    if (c == arc_mark) {
      skipped_bytes_ += skipped;
      return arc_header_status::entry;
    }
    if (c < 0 || skipped == arc_max_resync_bytes) {
      skipped_bytes_ += skipped;
      return c < 0 ? arc_header_status::truncated : arc_header_status::corrupt;
    }
    ++skipped;
  }
}

decode_status arc_reader::decode(member_source& source, byte_output& out) {
  const arc_entry& entry = current_;
  if (entry.method < 1 || entry.method > arc_max_method) return decode_status::unsupported;
  entry_sink sink(out, entry.original_size);
  bool well_formed = true;
  switch (entry.method) {
    case 1:
    case 2:
      well_formed = arc_copy(source, sink);
      break;
    case 3:
      well_formed = arc_unpack(source, sink);
      break;
    case 4:
      well_formed = arc_unsqueeze(source, sink);
      break;
    case 5:
    case 6:
    case 7:
      well_formed = arc_uncrunch_static(*work_, source, sink, entry.method);
      break;
    case 8:
    case 9:
      well_formed = arc_uncrunch_dynamic(*work_, source, sink, entry.method);
      break;
    case 10:
      well_formed = arc_uncrush(*work_, source, sink);
      break;
    default:
      well_formed = arc_undistill(*work_, source, sink);
      break;
  }
  return member_status(well_formed, source, sink, entry.crc16);
}

void arc_reader::describe(const arc_entry& entry, member_header& header) {
  header.name = entry.name;
  header.size = entry.original_size;
  header.method = arc_method_name(entry.method);
  header.refused = nullptr;
}

const char* arc_reader::walk_note(header_status) const {
  return damaged() ? "damaged archive: bytes between entries" : nullptr;
}

}  // namespace krondell
