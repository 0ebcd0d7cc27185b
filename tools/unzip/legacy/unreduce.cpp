// Reduce (methods 2 to 5): each byte is coded against the follower set of
// the byte before it, then the byte sequence is expanded by a DLE (0x90)
// driven LZ77 with a 4 KiB window. The factor splits the byte after DLE
// between length and distance bits.
#include <array>

#include "legacy_detail.h"
#include "legacy_zip.h"

namespace krondell {
namespace {

using legacy_detail::bit_reader;
using legacy_detail::lz_window;
using legacy_detail::need;

constexpr std::uint8_t dle = 0x90;
constexpr unsigned max_followers = 32;

struct follower_set {
  std::uint8_t size = 0;
  std::uint8_t index_bits = 0;
  std::array<std::uint8_t, max_followers> bytes{};
};

using follower_sets = std::array<follower_set, 256>;

// Bits needed to index a set of n followers.
std::uint8_t index_bits_for(unsigned n) {
  std::uint8_t b = 0;
  while ((1U << b) < n) ++b;
  return n == 1 ? std::uint8_t{1} : b;
}

decode_status read_follower_sets(bit_reader& bits, follower_sets& sets) {
  for (int i = 255; i >= 0; --i) {
    follower_set& set = sets[static_cast<std::size_t>(i)];
    std::uint32_t n = 0;
    if (!bits.bits(6, n)) return decode_status::truncated;
    if (n > max_followers) return decode_status::corrupt;
    set.size = static_cast<std::uint8_t>(n);
    set.index_bits = index_bits_for(n);
    for (std::uint32_t j = 0; j < n; ++j) {
      std::uint32_t byte = 0;
      if (!bits.bits(8, byte)) return decode_status::truncated;
      set.bytes[j] = static_cast<std::uint8_t>(byte);
    }
  }
  return decode_status::ok;
}

// Decodes the next byte of the intermediate stream; last is updated.
decode_status next_byte(bit_reader& bits, const follower_sets& sets, std::uint8_t& last) {
  const follower_set& set = sets[last];
  std::uint32_t v = 1;
  if (set.size != 0 && !bits.bits(1, v)) return decode_status::truncated;
  if (v != 0) {
    if (!bits.bits(8, v)) return decode_status::truncated;
    last = static_cast<std::uint8_t>(v);
    return decode_status::ok;
  }
  if (!bits.bits(set.index_bits, v)) return decode_status::truncated;
  if (v >= set.size) return decode_status::corrupt;
  last = set.bytes[v];
  return decode_status::ok;
}

struct reduce_state {
  bit_reader& bits;
  const follower_sets& sets;
  unsigned length_bits;
  std::uint8_t last = 0;

  decode_status next(std::uint8_t& byte) {
    const decode_status st = next_byte(bits, sets, last);
    byte = last;
    return st;
  }
};

// One literal or one match.
decode_status expand_step(reduce_state& s, lz_window& out) {
  std::uint8_t c = 0;
  decode_status st = s.next(c);
  if (st != decode_status::ok) return st;
  if (c != dle) return out.put(c) ? decode_status::ok : decode_status::stopped;

  std::uint8_t v = 0;
  if ((st = s.next(v)) != decode_status::ok) return st;
  if (v == 0) return out.put(dle) ? decode_status::ok : decode_status::stopped;

  const unsigned length_mask = (1U << s.length_bits) - 1;
  std::size_t length = v & length_mask;
  if (length == length_mask) {
    std::uint8_t extra = 0;
    if ((st = s.next(extra)) != decode_status::ok) return st;
    length += extra;
  }
  std::uint8_t low = 0;
  if ((st = s.next(low)) != decode_status::ok) return st;
  const std::size_t distance = ((static_cast<std::size_t>(v) >> s.length_bits) << 8) + low + 1;
  return out.copy(distance, length + 3) ? decode_status::ok : decode_status::stopped;
}

}  // namespace

decode_status unreduce(byte_input& in, int factor, std::uint64_t uncompressed_size,
                       byte_output& out) {
  if (factor < 1 || factor > 4) return decode_status::unsupported;
  if (uncompressed_size == 0) return decode_status::ok;
  bit_reader bits(in);
  follower_sets sets{};
  decode_status st = read_follower_sets(bits, sets);
  if (st != decode_status::ok) return st;

  // The largest distance is 2^factor * 256 = 4 KiB.
  lz_window window(4096, out, uncompressed_size);
  reduce_state state{bits, sets, static_cast<unsigned>(8 - factor)};
  while (!window.done()) {
    if ((st = expand_step(state, window)) != decode_status::ok) return st;
  }
  return window.flush() ? decode_status::ok : decode_status::stopped;
}

}  // namespace krondell
