// What the ZOO reader's tests share: a small ZOO writer (stored members,
// LZD members through an own encoder, and given compressed bytes for any
// other method), the field offsets hostile cases patch, and a whole-archive
// read into memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/host_files.h"
#include "support/memory_streams.h"
#include "zoo_reader.h"

namespace krondell::test {

/// One member as the writer lays it out. Names are written as given (no
/// NUL added), so a test can store any bytes.
struct zoo_member {
  std::string short_name = "A.TXT";
  std::string long_name;
  std::string folder;
  int method = 0;  ///< 0 stored, 1 LZD; others take `packed`
  bytes data;      ///< the original content
  bytes packed;    ///< compressed bytes, used as they are when use_packed is set
  bool use_packed = false;
  bool deleted = false;
  std::uint16_t version = 0;
  int type = 2;  ///< 1: Zoo 1.x entry, no variable part
};

/// Offsets of the fields in a directory entry.
namespace zoo_field {
inline constexpr std::size_t type = 4;
inline constexpr std::size_t method = 5;
inline constexpr std::size_t next = 6;
inline constexpr std::size_t data = 10;
inline constexpr std::size_t crc = 18;
inline constexpr std::size_t original_size = 20;
inline constexpr std::size_t compressed_size = 24;
inline constexpr std::size_t deleted = 30;
inline constexpr std::size_t name = 38;
inline constexpr std::size_t variable_size = 51;
inline constexpr std::size_t entry_crc = 54;
inline constexpr std::size_t variable_part = 56;
}  // namespace zoo_field

class zoo_writer {
public:
  zoo_writer& add(zoo_member member);
  /// Zoo 1.x archive header (34 bytes, no comment fields).
  zoo_writer& old_header() {
    old_header_ = true;
    return *this;
  }
  bytes build();

  /// Where build() put each member's entry and data, and the end entry.
  const std::vector<std::size_t>& entries() const { return entries_; }
  const std::vector<std::size_t>& data() const { return data_; }
  std::size_t end_entry() const { return end_entry_; }

private:
  std::vector<zoo_member> members_;
  std::vector<std::size_t> entries_;
  std::vector<std::size_t> data_;
  std::size_t end_entry_ = 0;
  bool old_header_ = false;
};

/// Zoo's LZW (method 1) of data: a clear code first, the end code last.
bytes lzd_encode(const bytes& data);

/// Field access for hostile edits.
void put16(bytes& archive, std::size_t at, std::uint16_t value);
void put32(bytes& archive, std::size_t at, std::uint32_t value);
/// Recomputes the CRC of the type-2 entry at `entry` after an edit, so a
/// test reaches the check it means rather than the entry's CRC.
void reseal_entry(bytes& archive, std::size_t entry);

struct zoo_member_result {
  zoo_entry entry;
  std::string name;  // zoo_stored_name()
  decode_status status = decode_status::ok;
  bytes content;
};

struct zoo_result {
  std::vector<zoo_member_result> members;  // deleted ones included, extracted too
  zoo_header_status final_status = zoo_header_status::end;
};

/// Reads the whole archive, extracting every entry, at most chunk bytes a
/// read; output past output_limit bytes an entry is refused.
zoo_result read_zoo(const bytes& archive, std::size_t chunk = 65536, std::size_t output_limit = 1U << 24);

/// True when the result has a clean end and every member decoded ok.
bool reads_clean(const zoo_result& result);

std::string to_string(zoo_header_status status);

inline bytes as_bytes(std::string_view text) {
  return bytes(text.begin(), text.end());
}

}  // namespace krondell::test
