// The bit stream of the hand-written decoders, over a member's compressed
// bytes: most significant bit of each byte first (ARJ, ARC's 12-bit crunch
// codes) or least significant first (ZOO's LZD, PAK's crushed and
// distilled, ARC's compress-style codes).
//
// Past the end of the data it gives zero bits, as ARJ's own decoder does,
// so a decoder can always look ahead by a whole code; overrun() then tells
// whether a code itself used bits that are not in the data. A decoder that
// must stop where its data ends checks overrun() after each read.
// Fixed-size and non-virtual on the per-bit path.
#pragma once

#include <cstdint>

namespace krondell {

enum class bit_order { msb_first, lsb_first };

/// Bits of `Source`, which offers get(): the next byte, or -1 at the end.
template <bit_order Order, typename Source>
class bit_stream {
public:
  /// Most bits one peek() or get() may ask for.
  static constexpr unsigned max_bits = 16;

  explicit bit_stream(Source& in) : in_(in) {}

  /// The next `count` bits (at most max_bits) without consuming them: the
  /// first of them is the value's highest bit (msb_first) or its lowest.
  unsigned peek(unsigned count) {
    if (held_ < count) take_bytes(count);
    if constexpr (Order == bit_order::msb_first) {
      return static_cast<unsigned>(held_bits_ >> (held_ - count)) & ((1U << count) - 1U);
    } else {
      return static_cast<unsigned>(held_bits_) & ((1U << count) - 1U);
    }
  }

  /// Consumes `count` bits, no more than the last peek() looked at.
  void consume(unsigned count) {
    held_ -= count;
    if constexpr (Order == bit_order::lsb_first) held_bits_ >>= count;
  }

  unsigned get(unsigned count) {
    const unsigned value = peek(count);
    consume(count);
    return value;
  }

  /// get() for a decoder that stops where its data ends: false once the
  /// bits read so far run past it.
  bool get(unsigned count, unsigned& value) {
    value = get(count);
    return !overrun();
  }

  /// True once more bits were consumed than the data holds.
  bool overrun() const { return padding_ > held_; }

  /// Forgets the bits held and the padding: the next bit is the first of
  /// the source's next byte, as in a new stream.
  void restart() {
    held_bits_ = 0;
    held_ = 0;
    padding_ = 0;
  }

private:
  // Reads bytes until `count` bits are held, zeros past the end of the data
  // (worked in locals: the decoders' byte stores could otherwise alias the
  // members and keep them in memory).
  void take_bytes(unsigned count) {
    std::uint32_t bits = held_bits_;
    unsigned held = held_;
    do {
      int c = in_.get();
      if (c < 0) {
        c = 0;
        padding_ += 8;
      }
      if constexpr (Order == bit_order::msb_first) {
        bits = bits << 8 | static_cast<std::uint32_t>(c);
      } else {
        bits |= static_cast<std::uint32_t>(c) << held;
      }
      held += 8;
    } while (held < count);
    held_bits_ = bits;
    held_ = held;
  }

  Source& in_;
  std::uint32_t held_bits_ = 0;  // the held_ bits read and not consumed: the low ones (msb_first) or from bit 0 on
  unsigned held_ = 0;
  std::uint64_t padding_ = 0;  // zero bits given past the end of the data
};

template <typename Source>
using msb_bit_stream = bit_stream<bit_order::msb_first, Source>;
template <typename Source>
using lsb_bit_stream = bit_stream<bit_order::lsb_first, Source>;

}  // namespace krondell
