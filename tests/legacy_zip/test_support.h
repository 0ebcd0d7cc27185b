// Helpers for the legacy ZIP tests: in-memory streams, SHA-256, fixture
// paths and a whole-entry decode through the directory reader.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "byte_stream.h"
#include "legacy_zip.h"
#include "zip_directory.h"

namespace krondell::test {

using bytes = std::vector<std::uint8_t>;

class memory_input : public byte_input {
public:
  explicit memory_input(const bytes& data) : data_(data) {}
  std::size_t read(std::uint8_t* buffer, std::size_t size) override;

private:
  const bytes& data_;
  std::size_t pos_ = 0;
};

/// Keeps what it is given; refuses once more than limit bytes would be held.
class memory_output : public byte_output {
public:
  explicit memory_output(std::size_t limit = SIZE_MAX) : limit_(limit) {}
  bool write(const std::uint8_t* data, std::size_t size) override;
  bytes data;

private:
  std::size_t limit_;
};

std::string sha256_hex(const bytes& data);

std::optional<bytes> load_file(const std::string& path);
std::string shared_fixture(const std::string& relative);  // "" when absent
std::string copied_fixture(const std::string& name);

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
