/*
 * Hashes text or raw bytes; the bytes overload only views its buffer as characters, uncopied.
 */
#include "support/sha256.h"

#include "digest.h"

namespace krondell::test {

std::string sha256_hex(std::string_view data) { return hex_digest(sha256(data)); }

std::string sha256_hex(const bytes& data) {
  return sha256_hex(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

}  // namespace krondell::test
