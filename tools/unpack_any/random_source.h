// Bytes at offsets of a file or a buffer, for the readers that look
// around in an upload (the RAR header walk, the search for archives and
// encoded text inside a file) without holding it whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace krondell {

/// read_at stores at most `size` bytes and returns how many it could
/// (fewer at the end).
class random_source {
public:
  virtual ~random_source() = default;
  virtual std::size_t read_at(std::uint64_t offset, std::uint8_t* buffer, std::size_t size) = 0;
  virtual std::uint64_t size() const = 0;
};

/// Over bytes in memory (the fuzz targets, the tests).
class memory_source : public random_source {
public:
  memory_source(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::size_t read_at(std::uint64_t offset, std::uint8_t* buffer, std::size_t size) override;
  std::uint64_t size() const override { return size_; }

private:
  const std::uint8_t* data_;
  std::size_t size_;
};

/// Over a file opened by the caller for reading bytes; its size is taken
/// once, when it is made.
class file_source : public random_source {
public:
  explicit file_source(std::FILE* file);
  std::size_t read_at(std::uint64_t offset, std::uint8_t* buffer, std::size_t size) override;
  std::uint64_t size() const override { return size_; }

private:
  std::FILE* file_;
  std::uint64_t size_ = 0;
};

}  // namespace krondell
