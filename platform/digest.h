// SHA-256 (FIPS 180-4): the alias hash of long names, and the digest of
// the bytes checked.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace krondell {

/// SHA-256 of a byte string (the alias hash).
std::array<std::uint8_t, 32> sha256(std::string_view data);

/// SHA-256 of bytes that come in pieces (a file read in chunks).
class sha256_hasher {
public:
  sha256_hasher();
  void add(std::string_view data);
  std::array<std::uint8_t, 32> finish();

private:
  std::array<std::uint32_t, 8> state_;
  std::array<std::uint8_t, 64> block_{};
  std::size_t in_block_ = 0;
  std::uint64_t length_ = 0;
};

/// A digest as lower-case hex.
std::string hex_digest(const std::array<std::uint8_t, 32>& digest);

}  // namespace krondell
