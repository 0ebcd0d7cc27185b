// Plumbing shared by the ARJ reader and its decoders: the window limited
// to one member's compressed bytes, the bit reader and the output stage
// that caps, checksums and batches the writes (the readers' shared
// archive_input, bit_stream and checked_sink, with ARJ's CRC-32), and the
// tables. Everything here is fixed-size and non-virtual on the per-byte
// path.
#pragma once

#include <cstddef>
#include <cstdint>

#include "archive_input.h"
#include "arj_reader.h"
#include "bit_stream.h"
#include "byte_stream.h"
#include "member_sink.h"

namespace krondell {

/// The compressed bytes of one member: at most `limit` bytes of the archive.
using arj_source = member_source;

/// ARJ reads its codes most significant bit first; past the end of the
/// data come zero bits, as in ARJ's own decoder (bit_stream.h).
using arj_bits = msb_bit_stream<arj_source>;

/// ARJ's CRC-32 as the final output stage keeps it.
struct arj_check {
  using value_type = std::uint32_t;
  static constexpr value_type start = 0xFFFFFFFFU;
  static value_type update(value_type crc, const std::uint8_t* data, std::size_t size) {
    return arj_crc32_update(crc, data, size);
  }
  static value_type result(value_type crc) { return ~crc; }
};

/// Final output stage: at most the member's size, with its CRC-32.
using arj_sink = checked_sink<arj_check>;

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
bool arj_decode_huffman(arj_workspace& work, arj_source& in, arj_sink& out, std::uint32_t size);
bool arj_decode_fast(arj_workspace& work, arj_source& in, arj_sink& out, std::uint32_t size);

}  // namespace krondell
