// Plumbing shared by the ARJ reader and its decoders: the window limited
// to one member's compressed bytes (over the readers' shared archive_input,
// whose look-ahead holds a whole header), a bit reader, and an output stage
// that caps, checksums and batches the writes. Everything here is
// fixed-size and non-virtual on the per-byte path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "arj_reader.h"
#include "archive_input.h"
#include "byte_stream.h"

namespace krondell {

/// The compressed bytes of one member: at most `limit` bytes of the archive.
using arj_source = member_source;

/// Most-significant-bit-first reader over a member's compressed bytes.
/// Past the end it gives zero bits, as ARJ's own decoder does, so the look
/// ahead of the last code can always be filled; overrun() then tells
/// whether a code itself used bits that are not in the data.
class arj_bits {
public:
  explicit arj_bits(arj_source& in) : in_(in) {}

  /// The next `count` bits (at most 16) without consuming them.
  unsigned peek(unsigned count) {
    while (held_ < count) {
      const int c = in_.get();
      if (c >= 0) {
        data_bits_ += 8;
      }
      acc_ = (acc_ << 8) | static_cast<std::uint32_t>(c < 0 ? 0 : c);
      held_ += 8;
    }
    return static_cast<unsigned>(acc_ >> (held_ - count)) & ((1U << count) - 1U);
  }

  void consume(unsigned count) {
    held_ -= count;
    used_bits_ += count;
  }

  unsigned get(unsigned count) {
    const unsigned value = peek(count);
    consume(count);
    return value;
  }

  /// True once more bits were used than the member's data holds.
  bool overrun() const { return used_bits_ > data_bits_; }

private:
  arj_source& in_;
  std::uint32_t acc_ = 0;  // the low held_ bits are still unread
  unsigned held_ = 0;
  std::uint64_t data_bits_ = 0;
  std::uint64_t used_bits_ = 0;
};

/// Final output stage: accepts at most `limit` bytes, keeps the CRC-32 and
/// hands the bytes on in blocks. put() returns false once decoding must
/// stop: the member produced more than its size, or the output refused.
class arj_sink {
public:
  arj_sink(byte_output& out, std::uint64_t limit) : out_(out), room_(limit) {}

  bool put(std::uint8_t c) {
    if (room_ == 0) {
      overflow_ = true;
      return false;
    }
    --room_;
    buffer_[fill_++] = c;
    if (fill_ == sizeof buffer_) return flush();
    return true;
  }

  /// Hands buffered bytes to the output; false when it refused them.
  bool flush();

  bool overflow() const { return overflow_; }
  bool refused() const { return refused_; }
  std::uint64_t room() const { return room_; }
  std::uint32_t crc() const { return ~crc_; }

private:
  byte_output& out_;
  std::uint64_t room_;
  std::uint8_t buffer_[8 * 1024];
  std::size_t fill_ = 0;
  std::uint32_t crc_ = 0xFFFFFFFFU;
  bool overflow_ = false;
  bool refused_ = false;
};

/// Tables and window of the decoders, allocated once per reader.
struct arj_workspace {
  static constexpr std::size_t window_size = 26624;
  static constexpr int threshold = 3;  // shortest match
  static constexpr int max_match = 256;
  static constexpr int nc = 255 + max_match + 2 - threshold;  // literals and lengths
  static constexpr int np = 17;                               // position classes
  static constexpr int nt = 19;                               // code-length codes
  static constexpr int npt = nt > np ? nt : np;
  static constexpr unsigned c_table_bits = 12;
  static constexpr unsigned pt_table_bits = 8;

  std::uint8_t window[window_size];
  std::uint8_t c_len[nc];
  std::uint8_t pt_len[npt];
  std::uint16_t c_table[1U << c_table_bits];
  std::uint16_t pt_table[1U << pt_table_bits];
  std::uint16_t left[2 * nc - 1];
  std::uint16_t right[2 * nc - 1];
};

/// The decoders. Each returns false when it found the data malformed; a
/// stop caused by the sink returns true, and the caller sorts out the final
/// status from the source, the bit reader and the sink.
bool arj_copy(arj_source& in, arj_sink& out);
bool arj_decode_huffman(arj_workspace& work, arj_source& in, arj_sink& out, std::uint32_t size);
bool arj_decode_fast(arj_workspace& work, arj_source& in, arj_sink& out, std::uint32_t size);

}  // namespace krondell
