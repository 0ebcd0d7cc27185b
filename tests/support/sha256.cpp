/*
 * Renders SHA-256 digests as lower-case hex; the bytes overload views its data as characters and
 * goes through the string_view one.
 */
#include "support/sha256.h"

#include "dos_names.h"

namespace krondell::test {

std::string sha256_hex(std::string_view data) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (const std::uint8_t byte : sha256(data)) {
    // High nibble first, so 0xA7 becomes "a7".
    out.push_back(digits[byte >> 4]);
    out.push_back(digits[byte & 15]);
  }
  return out;
}

std::string sha256_hex(const bytes& data) {
  return sha256_hex(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

}  // namespace krondell::test
