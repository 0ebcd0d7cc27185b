/*
 * Builds ARJ archives byte by byte and runs archives through arj_reader, collecting what it
 * reports. The builder only appends to one buffer, so the order of calls is the order in the
 * archive: the constructor writes the main header, member calls follow, and end() closes it. Sizes
 * and checksums are taken from the bytes given, so a malformed archive needs raw() or odd header
 * fields.
 */
#include "arj_test_support.h"

#include "support/memory_streams.h"

namespace krondell::test {

namespace {

void put16(bytes& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put32(bytes& out, std::uint32_t value) {
  put16(out, value & 0xFFFFU);
  put16(out, value >> 16);
}

}  // namespace

arj_result read_arj(const bytes& archive, std::size_t chunk) {
  memory_input in(archive, chunk);
  arj_reader reader(in);
  arj_result result;
  arj_entry entry{};
  for (;;) {
    result.final_status = reader.next(entry);
    if (result.final_status != arj_header_status::entry) break;
    memory_output out;
    arj_member_result member;
    member.name = std::string(entry.stored_name());
    member.method = entry.method;
    member.member = entry.member;
    // Encrypted and split members are extracted too, so that the refusal is recorded as their
    // status.
    member.status = reader.extract(entry, out);
    member.content = std::move(out.data);
    result.members.push_back(std::move(member));
  }
  // When no archive was found there is no main header to ask, so both fields keep their defaults,
  // 0 and false.
  if (result.final_status != arj_header_status::not_arj) {
    result.stub_bytes = reader.archive().stub_bytes;
    result.multi_volume = reader.archive().multi_volume();
  }
  result.skipped_entries = reader.skipped_entries();
  return result;
}

bytes to_bytes(const std::string& text) {
  return bytes(text.begin(), text.end());
}

std::uint32_t crc32_of(const std::string& text) {
  const bytes data = to_bytes(text);
  return arj_crc32(data.data(), data.size());
}

bytes arj_builder::basic_header(const arj_header_fields& fields) {
  bytes basic{fields.first_size, fields.version, fields.min_version, fields.host_os,
              fields.flags,      fields.method,  fields.file_type,   0};
  put32(basic, fields.date_time);
  put32(basic, fields.compressed_size);
  put32(basic, fields.original_size);
  put32(basic, fields.crc32);
  // The fixed part is 8 + 16 + 6 = 30 bytes, the default first_size. A first_size of 34 adds four
  // zero bytes before the name; one below 30 removes nothing and only changes the stated size.
  put16(basic, 0);     // filespec position
  put16(basic, 0x20);  // file mode: archive bit
  put16(basic, 0);     // host data
  while (basic.size() < fields.first_size) basic.push_back(0);
  basic.insert(basic.end(), fields.name.begin(), fields.name.end());
  basic.push_back(0);
  basic.insert(basic.end(), fields.comment.begin(), fields.comment.end());
  basic.push_back(0);
  return basic;
}

arj_builder::arj_builder(std::uint8_t main_flags) {
  arj_header_fields main;
  main.name = "TEST.ARJ";
  main.flags = main_flags;
  main.file_type = arj_type_comment;
  header_bytes(basic_header(main));
  raw({0, 0});
}

// The CRC covers the basic header alone, not the id or the size. The size field holds 16 bits, so
// basic must stay below 65536 bytes.
arj_builder& arj_builder::header_bytes(const bytes& basic) {
  out_.push_back(0x60);
  out_.push_back(0xEA);
  put16(out_, static_cast<std::uint32_t>(basic.size()));
  out_.insert(out_.end(), basic.begin(), basic.end());
  put32(out_, arj_crc32(basic.data(), basic.size()));
  return *this;
}

arj_builder& arj_builder::extended(const bytes& data, bool good_crc) {
  put16(out_, static_cast<std::uint32_t>(data.size()));
  out_.insert(out_.end(), data.begin(), data.end());
  // Flipping the lowest bit guarantees a mismatch whatever the data is.
  put32(out_, arj_crc32(data.data(), data.size()) ^ (good_crc ? 0U : 1U));
  return *this;
}

arj_builder& arj_builder::member(const arj_header_fields& fields, const bytes& data) {
  header_bytes(basic_header(fields));
  // A zero size ends the list of extended headers, so a member that needs one has to be put
  // together from header_bytes(), extended() and raw().
  raw({0, 0});
  return raw(data);
}

arj_builder& arj_builder::stored(const std::string& name, const std::string& content) {
  arj_header_fields fields;
  fields.name = name;
  fields.compressed_size = static_cast<std::uint32_t>(content.size());
  fields.original_size = static_cast<std::uint32_t>(content.size());
  fields.crc32 = crc32_of(content);
  return member(fields, to_bytes(content));
}

arj_builder& arj_builder::raw(const bytes& data) {
  out_.insert(out_.end(), data.begin(), data.end());
  return *this;
}

arj_builder& arj_builder::end() {
  // The end mark is a header id followed by a basic header size of zero, with no CRC.
  return raw({0x60, 0xEA, 0, 0});
}

const char* to_string(arj_header_status status) {
  switch (status) {
    case arj_header_status::entry: return "entry";
    case arj_header_status::end: return "end";
    case arj_header_status::not_arj: return "not_arj";
    case arj_header_status::corrupt: return "corrupt";
    case arj_header_status::truncated: return "truncated";
  }
  return "?";
}

}  // namespace krondell::test
