#include "legacy_detail.h"

namespace krondell::legacy_detail {

bool bit_reader::next_byte(std::uint8_t& byte) {
  if (chunk_pos_ == chunk_len_) {
    if (at_end_) return false;
    chunk_len_ = in_.read(chunk_.data(), chunk_.size());
    chunk_pos_ = 0;
    if (chunk_len_ == 0 || chunk_len_ > chunk_.size()) {
      chunk_len_ = 0;
      at_end_ = true;
      return false;
    }
  }
  byte = chunk_[chunk_pos_++];
  return true;
}

bool bit_reader::bits(unsigned n, std::uint32_t& value) {
  while (count_ < n) {
    std::uint8_t byte = 0;
    if (!next_byte(byte)) return false;
    buffer_ |= static_cast<std::uint64_t>(byte) << count_;
    count_ += 8;
  }
  value = static_cast<std::uint32_t>(buffer_ & ((std::uint64_t{1} << n) - 1));
  drop(n);
  return true;
}

lz_window::lz_window(std::size_t size, byte_output& out, std::uint64_t limit)
    : window_(size, 0), mask_(size - 1), out_(out), limit_(limit) {}

bool lz_window::flush() {
  if (refused_) return false;
  if (pos_ != 0 && !out_.write(window_.data(), pos_)) refused_ = true;
  pos_ = 0;
  return !refused_;
}

bool lz_window::put(std::uint8_t byte) {
  if (refused_) return false;
  if (done()) return true;
  window_[pos_++] = byte;
  ++total_;
  if (pos_ == window_.size()) return flush();
  return true;
}

bool lz_window::copy(std::size_t distance, std::size_t length) {
  if (remaining() < length) length = static_cast<std::size_t>(remaining());
  // pos_ is below size(), so adding size() keeps the subtraction positive.
  std::size_t from = (pos_ + window_.size() - distance) & mask_;
  for (std::size_t i = 0; i < length; ++i) {
    if (!put(window_[from])) return false;
    from = (from + 1) & mask_;
  }
  return !refused_;
}

code_shape build_prefix_code(prefix_code& code, const std::uint8_t* lengths, std::size_t n) {
  code.count.fill(0);
  code.symbol.fill(0);
  if (n > code.symbol.size()) return code_shape::oversubscribed;
  for (std::size_t i = 0; i < n; ++i) {
    if (lengths[i] > max_code_bits) return code_shape::oversubscribed;
    ++code.count[lengths[i]];
  }
  // Codes left free at each length: going negative means too many codes.
  long left = 1;
  for (unsigned len = 1; len <= max_code_bits; ++len) {
    left = left * 2 - code.count[len];
    if (left < 0) return code_shape::oversubscribed;
  }
  std::array<std::uint16_t, max_code_bits + 2> offset{};
  for (unsigned len = 1; len <= max_code_bits; ++len) {
    offset[len + 1] = static_cast<std::uint16_t>(offset[len] + code.count[len]);
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (lengths[i] != 0) code.symbol[offset[lengths[i]]++] = static_cast<std::uint16_t>(i);
  }
  return left == 0 ? code_shape::complete : code_shape::incomplete;
}

decode_status decode_symbol(bit_reader& bits, const prefix_code& code, bool invert,
                            unsigned& symbol) {
  // Canonical decoding one bit at a time: code - first is the rank of the
  // code among those of the current length.
  long value = 0;
  long first = 0;
  long index = 0;
  for (unsigned len = 1; len <= max_code_bits; ++len) {
    std::uint32_t bit = 0;
    if (!bits.bits(1, bit)) return decode_status::truncated;
    if (invert) bit ^= 1U;
    value |= static_cast<long>(bit);
    const long count = code.count[len];
    if (value - first < count) {
      symbol = code.symbol[static_cast<std::size_t>(index + value - first)];
      return decode_status::ok;
    }
    index += count;
    first = (first + count) << 1;
    value <<= 1;
  }
  return decode_status::corrupt;
}

}  // namespace krondell::legacy_detail
