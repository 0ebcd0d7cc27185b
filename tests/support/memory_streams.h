// The decoders' byte streams over memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "byte_stream.h"
#include "support/host_files.h"

namespace krondell::test {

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

/// Keeps what it is given up to `limit` bytes; refuses (returns false) a
/// write that would go past it, keeping the part that fits.
class memory_output : public byte_output {
public:
  explicit memory_output(std::size_t limit = SIZE_MAX) : limit_(limit) {}
  bool write(const std::uint8_t* data, std::size_t size) override;
  bytes data;

private:
  std::size_t limit_;
};

/// The status's name, for failure messages.
const char* to_string(decode_status status);

}  // namespace krondell::test
