// Implode (method 6): LZ77 over a 4 or 8 KiB dictionary whose lengths,
// distance high bits and (optionally) literals are Shannon-Fano coded.
// The trees are sent as run-length coded bit lengths; the codes they give
// are the bit complement of canonical codes, so decode_symbol inverts.
#include <array>

#include "legacy_detail.h"
#include "legacy_zip.h"

namespace krondell {
namespace {

using legacy_detail::bit_reader;
using legacy_detail::code_shape;
using legacy_detail::decode_symbol;
using legacy_detail::lz_window;
using legacy_detail::prefix_code;

constexpr std::uint16_t flag_8k_dictionary = 0x02;
constexpr std::uint16_t flag_literal_tree = 0x04;

// Each byte: high nibble = run length - 1, low nibble = bit length - 1.
decode_status read_tree(bit_reader& bits, prefix_code& code, std::size_t symbols) {
  std::uint32_t byte_count = 0;
  if (!bits.bits(8, byte_count)) return decode_status::truncated;
  std::array<std::uint8_t, 256> lengths{};
  std::size_t filled = 0;
  for (std::uint32_t i = 0; i <= byte_count; ++i) {
    std::uint32_t byte = 0;
    if (!bits.bits(8, byte)) return decode_status::truncated;
    const std::size_t run = (byte >> 4) + 1;
    if (run > symbols - filled) return decode_status::corrupt;
    for (std::size_t j = 0; j < run; ++j) {
      lengths[filled++] = static_cast<std::uint8_t>((byte & 0x0f) + 1);
    }
  }
  if (filled != symbols) return decode_status::corrupt;
  // PKZIP's trees are always full: anything else cannot be decoded safely.
  if (build_prefix_code(code, lengths.data(), symbols) != code_shape::complete) {
    return decode_status::corrupt;
  }
  return decode_status::ok;
}

struct implode_state {
  bit_reader& bits;
  bool literal_tree;
  unsigned distance_low_bits;
  std::size_t minimum_match;
  prefix_code literals;
  prefix_code lengths;
  prefix_code distances;
};

decode_status read_trees(implode_state& s) {
  decode_status st = decode_status::ok;
  if (s.literal_tree && (st = read_tree(s.bits, s.literals, 256)) != decode_status::ok) return st;
  if ((st = read_tree(s.bits, s.lengths, 64)) != decode_status::ok) return st;
  return read_tree(s.bits, s.distances, 64);
}

decode_status literal_step(implode_state& s, lz_window& out) {
  unsigned value = 0;
  if (s.literal_tree) {
    const decode_status st = decode_symbol(s.bits, s.literals, true, value);
    if (st != decode_status::ok) return st;
  } else {
    std::uint32_t raw = 0;
    if (!s.bits.bits(8, raw)) return decode_status::truncated;
    value = raw;
  }
  return out.put(static_cast<std::uint8_t>(value)) ? decode_status::ok : decode_status::stopped;
}

decode_status match_step(implode_state& s, lz_window& out) {
  std::uint32_t low = 0;
  if (!s.bits.bits(s.distance_low_bits, low)) return decode_status::truncated;
  unsigned high = 0;
  decode_status st = decode_symbol(s.bits, s.distances, true, high);
  if (st != decode_status::ok) return st;
  unsigned length_code = 0;
  if ((st = decode_symbol(s.bits, s.lengths, true, length_code)) != decode_status::ok) return st;
  std::size_t length = length_code + s.minimum_match;
  if (length_code == 63) {
    std::uint32_t extra = 0;
    if (!s.bits.bits(8, extra)) return decode_status::truncated;
    length += extra;
  }
  // high < 64, so the distance never exceeds the dictionary size.
  const std::size_t distance = ((static_cast<std::size_t>(high) << s.distance_low_bits) | low) + 1;
  return out.copy(distance, length) ? decode_status::ok : decode_status::stopped;
}

}  // namespace

decode_status explode(byte_input& in, std::uint16_t flags, std::uint64_t uncompressed_size,
                      byte_output& out) {
  if (uncompressed_size == 0) return decode_status::ok;
  bit_reader bits(in);
  const bool big = (flags & flag_8k_dictionary) != 0;
  implode_state s{bits, (flags & flag_literal_tree) != 0, big ? 7U : 6U, 0, {}, {}, {}};
  s.minimum_match = s.literal_tree ? 3 : 2;
  decode_status st = read_trees(s);
  if (st != decode_status::ok) return st;

  lz_window window(big ? 8192 : 4096, out, uncompressed_size);
  while (!window.done()) {
    std::uint32_t is_literal = 0;
    if (!bits.bits(1, is_literal)) return decode_status::truncated;
    st = is_literal != 0 ? literal_step(s, window) : match_step(s, window);
    if (st != decode_status::ok) return st;
  }
  return window.flush() ? decode_status::ok : decode_status::stopped;
}

}  // namespace krondell
