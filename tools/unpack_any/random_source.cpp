/*
 * Serves reads at absolute offsets, from a buffer by copying and from a stdio stream by seeking,
 * with a short or zero count as the one sign of the end or of a failure.
 */
#include "random_source.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace krondell {

std::size_t memory_source::read_at(std::uint64_t offset, std::uint8_t* buffer, std::size_t size) {
  if (offset >= size_) return 0;
  // Cannot wrap, since offsets at or past the end have already returned.
  const std::size_t available = size_ - static_cast<std::size_t>(offset);
  const std::size_t count = std::min(size, available);
  if (count != 0) std::memcpy(buffer, data_ + offset, count);
  return count;
}

file_source::file_source(std::FILE* file) : file_(file) {
  if (std::fseek(file_, 0, SEEK_END) == 0) {
    const long end = std::ftell(file_);
    size_ = end > 0 ? static_cast<std::uint64_t>(end) : 0;
  }
}

std::size_t file_source::read_at(std::uint64_t offset, std::uint8_t* buffer, std::size_t size) {
  // fseek takes a long, so an offset beyond its range counts as unreadable instead of being cut to
  // a wrong place.
  if (offset >= size_ || offset > static_cast<std::uint64_t>(std::numeric_limits<long>::max())) return 0;
  if (std::fseek(file_, static_cast<long>(offset), SEEK_SET) != 0) return 0;
  return std::fread(buffer, 1, size, file_);
}

}  // namespace krondell
