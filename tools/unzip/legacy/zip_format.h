// The ZIP format's record signatures, sizes and little-endian fields, shared
// by the directory reader and the audit that compares its records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace krondell::zip_format {

constexpr std::uint32_t end_signature = 0x06054b50;
constexpr std::uint32_t zip64_end_signature = 0x06064b50;
constexpr std::uint32_t zip64_locator_signature = 0x07064b50;
constexpr std::uint32_t central_signature = 0x02014b50;
constexpr std::uint32_t local_signature = 0x04034b50;
constexpr std::uint32_t descriptor_signature = 0x08074b50;
constexpr std::size_t end_size = 22;
constexpr std::size_t zip64_end_size = 56;  // without its extensible data
constexpr std::size_t zip64_locator_size = 20;
constexpr std::size_t central_size = 46;
constexpr std::size_t local_size = 30;
constexpr std::size_t max_comment = 65535;
constexpr std::uint32_t zip64_mark32 = 0xffffffff;
constexpr std::uint16_t zip64_mark16 = 0xffff;
constexpr std::uint16_t zip64_extra_tag = 0x0001;
constexpr std::uint16_t flag_descriptor = 0x0008;

inline std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint64_t le64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(le32(p)) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
}

/// A header's sizes and local header offset; a field holding 0xFFFFFFFF
/// stands for the next value of the header's ZIP64 extra.
struct zip64_fields {
  std::uint64_t uncompressed = 0;
  std::uint64_t compressed = 0;
  std::uint64_t local_offset = 0;  ///< central headers only; 0 in a local one

  bool any_marked() const {
    return uncompressed == zip64_mark32 || compressed == zip64_mark32 || local_offset == zip64_mark32;
  }
};

enum class zip64_extra_status {
  none,       ///< no field is marked and no ZIP64 extra is there
  applied,    ///< every marked field (if any) took its value from the one ZIP64 extra
  missing,    ///< a marked field has no value: no ZIP64 extra, or one too short
  duplicated, ///< two ZIP64 extras: readers taking the first or the last disagree
};

/// Fills the marked fields from the ZIP64 extra (0x0001) among the extra
/// blocks, in the order the format gives: uncompressed size, compressed
/// size, local header offset (the disk number, last, is not read).
zip64_extra_status apply_zip64_extra(std::span<const std::uint8_t> extra, zip64_fields& fields);

}  // namespace krondell::zip_format
