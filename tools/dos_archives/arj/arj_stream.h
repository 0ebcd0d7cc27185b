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
#include "bit_stream.h"
#include "byte_stream.h"

namespace krondell {

/// The compressed bytes of one member: at most `limit` bytes of the archive.
using arj_source = member_source;

/// ARJ reads its codes most significant bit first; past the end of the
/// data come zero bits, as in ARJ's own decoder (bit_stream.h).
using arj_bits = msb_bit_stream<arj_source>;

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
