#include "encryption_probe.h"

#include <cstdint>

namespace krondell {
namespace {

void put16(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>(value >> 8));
}

void put32(std::string& out, std::uint32_t value) {
  put16(out, static_cast<std::uint16_t>(value & 0xFFFF));
  put16(out, static_cast<std::uint16_t>(value >> 16));
}

}  // namespace

std::string encryption_probe_archive() {
  // The member's bytes as stored: a traditional encryption header of 12
  // bytes, then five bytes that would be "probe" once decrypted. clamd
  // flags the member by its flag alone, before any byte is read.
  const std::string stored = std::string(12, '\0') + "probe";
  constexpr std::uint32_t plain_crc = 0xD75E6F2Au;  // CRC-32 of "probe"
  constexpr std::uint16_t encrypted = 0x0001;
  constexpr std::uint16_t stored_method = 0;
  constexpr std::uint16_t version = 20;
  constexpr std::uint16_t dos_date = 0x0021;  // 1980-01-01
  const auto name_size = static_cast<std::uint16_t>(encryption_probe_member.size());
  const auto stored_size = static_cast<std::uint32_t>(stored.size());

  std::string zip;
  put32(zip, 0x04034B50u);  // local header
  put16(zip, version);
  put16(zip, encrypted);
  put16(zip, stored_method);
  put16(zip, 0);  // time
  put16(zip, dos_date);
  put32(zip, plain_crc);
  put32(zip, stored_size);
  put32(zip, 5);  // size once decrypted
  put16(zip, name_size);
  put16(zip, 0);  // no extra field
  zip += encryption_probe_member;
  zip += stored;

  const auto central_start = static_cast<std::uint32_t>(zip.size());
  put32(zip, 0x02014B50u);  // central directory entry
  put16(zip, version);      // made by
  put16(zip, version);      // needed
  put16(zip, encrypted);
  put16(zip, stored_method);
  put16(zip, 0);
  put16(zip, dos_date);
  put32(zip, plain_crc);
  put32(zip, stored_size);
  put32(zip, 5);
  put16(zip, name_size);
  put16(zip, 0);  // extra
  put16(zip, 0);  // comment
  put16(zip, 0);  // disk
  put16(zip, 0);  // internal attributes
  put32(zip, 0);  // external attributes
  put32(zip, 0);  // local header at the start
  zip += encryption_probe_member;
  const auto central_size = static_cast<std::uint32_t>(zip.size()) - central_start;

  put32(zip, 0x06054B50u);  // end of central directory
  put16(zip, 0);
  put16(zip, 0);
  put16(zip, 1);
  put16(zip, 1);
  put32(zip, central_size);
  put32(zip, central_start);
  put16(zip, 0);
  return zip;
}

bool is_encrypted_alert(std::string_view signature) { return signature.starts_with("Heuristics.Encrypted."); }

}  // namespace krondell
