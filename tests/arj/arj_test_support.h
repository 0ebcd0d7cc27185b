// Helpers shared by the ARJ reader tests: whole-archive reads, hand-made
// archives, and status names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "arj_reader.h"
#include "support/host_files.h"
#include "support/memory_streams.h"

namespace krondell::test {

/// One member as the reader gave it.
struct arj_member_result {
  std::string name;
  int method = 0;
  arj_member member = arj_member::readable;
  decode_status status = decode_status::ok;
  bytes content;
};

/// Reads every member of an archive, extracting each; `final_status` is
/// what next() returned last.
struct arj_result {
  std::vector<arj_member_result> members;
  arj_header_status final_status = arj_header_status::end;
  std::uint64_t stub_bytes = 0;
  std::uint64_t skipped_entries = 0;
  bool multi_volume = false;
};

arj_result read_arj(const bytes& archive, std::size_t chunk = 65536);

/// The fields of one hand-made header; the defaults make a plain stored
/// binary member written by ARJ 2.x on DOS.
struct arj_header_fields {
  std::string name;
  std::uint8_t first_size = 30;
  std::uint8_t version = 11;
  std::uint8_t min_version = 1;
  std::uint8_t host_os = 0;
  std::uint8_t flags = 0;
  std::uint8_t method = 0;
  std::uint8_t file_type = 0;
  std::uint32_t date_time = 0x5A215000;
  std::uint32_t compressed_size = 0;
  std::uint32_t original_size = 0;
  std::uint32_t crc32 = 0;
  std::string comment;
};

/// ARJ archives built header by header, well-formed or not.
class arj_builder {
public:
  /// Starts with a main header naming the archive.
  explicit arj_builder(std::uint8_t main_flags = 0);

  /// A stored member holding `content`, sizes and CRC filled in.
  arj_builder& stored(const std::string& name, const std::string& content);
  /// A member with these fields, then `data` as its compressed bytes.
  arj_builder& member(const arj_header_fields& fields, const bytes& data);
  /// A basic header of exactly these bytes with its correct CRC-32.
  arj_builder& header_bytes(const bytes& basic);
  /// An extended header (size, bytes, CRC-32) for the header just written:
  /// to be used between header_bytes() and data().
  arj_builder& extended(const bytes& data, bool good_crc = true);
  arj_builder& raw(const bytes& data);
  arj_builder& end();
  bytes build() const { return out_; }

  static bytes basic_header(const arj_header_fields& fields);

private:
  bytes out_;
};

std::uint32_t crc32_of(const std::string& text);
bytes to_bytes(const std::string& text);

const char* to_string(arj_header_status status);

}  // namespace krondell::test
