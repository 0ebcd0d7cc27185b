// Helpers shared by the ARC decoder tests: in-memory streams, file loading,
// SHA-256, and a builder for hand-made archives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "arc_reader.h"
#include "byte_stream.h"

namespace krondell::test {

using bytes = std::vector<std::uint8_t>;

/// Serves a byte vector, at most `chunk` bytes per read() to exercise
/// short reads.
class memory_input : public byte_input {
public:
  explicit memory_input(const bytes& data, std::size_t chunk = 65536) : data_(data), chunk_(chunk) {}
  std::size_t read(std::uint8_t* buffer, std::size_t size) override;

private:
  const bytes& data_;
  std::size_t chunk_;
  std::size_t pos_ = 0;
};

/// Collects output; refuses (returns false) once more than `limit` bytes
/// would have been accepted.
class memory_output : public byte_output {
public:
  explicit memory_output(std::size_t limit = SIZE_MAX) : limit_(limit) {}
  bool write(const std::uint8_t* data, std::size_t size) override;
  bytes data;

private:
  std::size_t limit_;
};

/// One decoded member.
struct member_result {
  std::string name;
  int method = 0;
  decode_status status = decode_status::ok;
  bytes content;
};

/// Reads every entry of an archive, extracting each; `final_status` is what
/// next() returned last.
struct archive_result {
  std::vector<member_result> members;
  arc_header_status final_status = arc_header_status::end;
  bool damaged = false;
};

archive_result read_archive(const bytes& archive, std::size_t chunk = 65536);

bytes load_file(const std::filesystem::path& path);
std::string sha256_hex(const bytes& data);

/// Builds archives entry by entry.
class archive_builder {
public:
  /// Appends a full header for `data`; crc defaults to the CRC of
  /// `content` (the decoded bytes).
  archive_builder& add(int method, const std::string& name, const bytes& data,
                       const bytes& content, std::uint32_t original_size);
  archive_builder& add(int method, const std::string& name, const bytes& data,
                       const bytes& content);
  archive_builder& raw(const bytes& data);
  archive_builder& end();
  bytes build() const { return out_; }

private:
  bytes out_;
};

/// Packs codes low bit first at a fixed width (enough for hand-made
/// method 9 streams that stay below the first width change).
bytes pack_codes(const std::vector<unsigned>& codes, unsigned width);

const char* to_string(decode_status status);
const char* to_string(arc_header_status status);

}  // namespace krondell::test
