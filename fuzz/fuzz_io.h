// Byte streams for the fuzz targets: input from the fuzzer's buffer, output
// that counts and drops bytes, refusing past a cap so a small input that
// declares a huge entry cannot stall the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "byte_stream.h"

namespace krondell::fuzz {

// Stops the run on a broken invariant; the fuzzer saves the input.
inline void require(bool condition) {
  if (!condition) __builtin_trap();
}

class memory_input : public byte_input {
public:
  // chunk bounds each read, so buffer refills happen at odd places too.
  memory_input(const std::uint8_t* data, std::size_t size, std::size_t chunk = 0)
      : data_(data), size_(size), chunk_(chunk) {}

  std::size_t read(std::uint8_t* buffer, std::size_t size) override {
    std::size_t n = size_ - pos_;
    if (n > size) n = size;
    if (chunk_ != 0 && n > chunk_) n = chunk_;
    if (n != 0) std::memcpy(buffer, data_ + pos_, n);
    pos_ += n;
    return n;
  }

private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t chunk_;
  std::size_t pos_ = 0;
};

class capped_output : public byte_output {
public:
  explicit capped_output(std::uint64_t cap) : cap_(cap) {}

  bool write(const std::uint8_t* data, std::size_t size) override {
    require(size == 0 || data != nullptr);
    if (size > 0) {
      // Touch both ends so ASan sees a bad pointer or length.
      volatile std::uint8_t sink = data[0];
      sink = data[size - 1];
      (void)sink;
    }
    written_ += size;
    return written_ <= cap_;
  }

  std::uint64_t written() const { return written_; }

private:
  std::uint64_t cap_;
  std::uint64_t written_ = 0;
};

}  // namespace krondell::fuzz
