// Helpers for the legacy ZIP tests: fixture paths and a whole-entry
// decode through the directory reader.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "legacy_zip.h"
#include "support/host_files.h"
#include "support/memory_streams.h"
#include "support/sha256.h"
#include "zip_directory.h"

namespace krondell::test {

std::string copied_fixture(const std::string& name);  // in tests/fixtures/zip-legacy

/// An entry's compressed bytes, read through open_zip_entry.
std::optional<bytes> compressed_bytes(const bytes& archive, const zip_entry_info& entry);

/// Decodes an entry (stored entries are copied, then checked the same way).
decode_status decode_entry(const bytes& archive, const zip_entry_info& entry, bytes& out);

/// Appends n bits of value, least significant first.
class bit_writer {
public:
  void put(std::uint32_t value, unsigned n);
  /// A prefix code of n bits, most significant bit first (deflate order).
  void put_code(std::uint32_t code, unsigned n);
  bytes finish();

private:
  bytes data_;
  std::uint32_t acc_ = 0;
  unsigned count_ = 0;
};

}  // namespace krondell::test
