// Pieces shared by the legacy decoders: an LSB-first bit reader, a fixed
// sliding window that streams to a byte_output, and a canonical prefix-code
// decoder. Internal to legacy_zip.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "byte_stream.h"

namespace krondell::legacy_detail {

/// Reads bits least significant first, the order every ZIP method uses.
class bit_reader {
public:
  explicit bit_reader(byte_input& in) : in_(in) {}

  /// Reads n bits (0..32). False when the input ends first.
  bool bits(unsigned n, std::uint32_t& value);
  /// Drops the bits left in the current byte.
  void align() { drop(count_ % 8); }
  /// Number of bits held; after align() a multiple of 8.
  unsigned held() const { return count_; }

private:
  bool next_byte(std::uint8_t& byte);
  void drop(unsigned n) {
    buffer_ >>= n;
    count_ -= n;
  }

  byte_input& in_;
  std::uint64_t buffer_ = 0;
  unsigned count_ = 0;
  std::array<std::uint8_t, 4096> chunk_{};
  std::size_t chunk_pos_ = 0;
  std::size_t chunk_len_ = 0;
  bool at_end_ = false;
};

/// A power-of-two sliding window that doubles as the output buffer: bytes
/// go to the byte_output each time the window wraps and at flush().
/// Unwritten window bytes read as zero, as the PKZIP 1.x expanders expect.
class lz_window {
public:
  lz_window(std::size_t size, byte_output& out, std::uint64_t limit);

  bool done() const { return total_ >= limit_; }
  std::uint64_t total() const { return total_; }
  std::uint64_t remaining() const { return limit_ - total_; }
  std::size_t size() const { return window_.size(); }

  /// False once the output has refused bytes. Past the limit bytes are dropped.
  bool put(std::uint8_t byte);
  /// Copies length bytes from distance back (1..size()), clamped to the limit.
  bool copy(std::size_t distance, std::size_t length);
  /// Hands the pending bytes to the output.
  bool flush();

private:
  std::vector<std::uint8_t> window_;
  std::size_t mask_;
  std::size_t pos_ = 0;
  byte_output& out_;
  std::uint64_t total_ = 0;
  std::uint64_t limit_;
  bool refused_ = false;
};

inline constexpr unsigned max_code_bits = 16;

/// A canonical prefix code given by code lengths (deflate's construction).
struct prefix_code {
  std::array<std::uint16_t, max_code_bits + 1> count{};
  std::array<std::uint16_t, 288> symbol{};
};

enum class code_shape { complete, incomplete, oversubscribed };

/// Builds the code for n (<= 288) lengths of 0..16 bits (0 = unused).
code_shape build_prefix_code(prefix_code& code, const std::uint8_t* lengths, std::size_t n);

/// Decodes one symbol. invert complements each bit read (implode stores its
/// Shannon-Fano codes that way). ok, truncated, or corrupt for a bit
/// pattern the code does not hold.
decode_status decode_symbol(bit_reader& bits, const prefix_code& code, bool invert,
                            unsigned& symbol);

/// A missing bit means the input ended early.
inline decode_status need(bool ok) { return ok ? decode_status::ok : decode_status::truncated; }

}  // namespace krondell::legacy_detail
