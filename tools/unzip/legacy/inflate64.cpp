// Deflate64 (method 9): deflate with a 64 KiB window, length code 285
// meaning 3 plus 16 extra bits, and distance codes 30 and 31 (14 extra bits
// each) reaching back 64 KiB.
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

constexpr std::size_t window_size = 65536;
constexpr std::size_t max_literal_codes = 286;
constexpr std::size_t max_distance_codes = 32;

constexpr std::array<std::uint16_t, 29> length_base{
    3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
    31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr std::array<std::uint8_t, 29> length_extra{0, 0, 0, 0, 0, 0, 0, 0, 1, 1,
                                                    1, 1, 2, 2, 2, 2, 3, 3, 3, 3,
                                                    4, 4, 4, 4, 5, 5, 5, 5, 16};
constexpr std::array<std::uint32_t, 32> distance_base{
    1,    2,    3,    4,    5,    7,     9,     13,    17,    25,    33,
    49,   65,   97,   129,  193,  257,   385,   513,   769,   1025,  1537,
    2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::array<std::uint8_t, 32> distance_extra{0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,
                                                      4, 5, 5, 6, 6, 7, 7,  8,  8,  9,  9,
                                                      10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
constexpr std::array<std::uint8_t, 19> length_code_order{16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                         11, 4,  12, 3, 13, 2, 14, 1, 15};

struct block_codes {
  prefix_code literals;
  prefix_code distances;
};

// deflate allows an incomplete code only when it holds a single 1-bit code.
bool acceptable(code_shape shape, const prefix_code& code) {
  if (shape == code_shape::complete) return true;
  if (shape == code_shape::oversubscribed) return false;
  std::size_t used = 0;
  for (unsigned len = 1; len <= legacy_detail::max_code_bits; ++len) used += code.count[len];
  return used <= 1;
}

void fixed_codes(block_codes& codes) {
  std::array<std::uint8_t, 288> lengths{};
  for (std::size_t i = 0; i < 288; ++i) {
    lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
  }
  build_prefix_code(codes.literals, lengths.data(), 288);
  lengths.fill(5);
  build_prefix_code(codes.distances, lengths.data(), 32);
}

decode_status read_code_lengths(bit_reader& bits, const prefix_code& length_code,
                                std::uint8_t* lengths, std::size_t total) {
  std::size_t filled = 0;
  while (filled < total) {
    unsigned symbol = 0;
    const decode_status st = decode_symbol(bits, length_code, false, symbol);
    if (st != decode_status::ok) return st;
    if (symbol < 16) {
      lengths[filled++] = static_cast<std::uint8_t>(symbol);
      continue;
    }
    std::uint8_t value = 0;
    std::uint32_t repeat = 0;
    if (symbol == 16) {
      if (filled == 0) return decode_status::corrupt;
      value = lengths[filled - 1];
      if (!bits.bits(2, repeat)) return decode_status::truncated;
      repeat += 3;
    } else if (symbol == 17) {
      if (!bits.bits(3, repeat)) return decode_status::truncated;
      repeat += 3;
    } else {
      if (!bits.bits(7, repeat)) return decode_status::truncated;
      repeat += 11;
    }
    if (repeat > total - filled) return decode_status::corrupt;
    for (std::uint32_t i = 0; i < repeat; ++i) lengths[filled++] = value;
  }
  return decode_status::ok;
}

decode_status dynamic_codes(bit_reader& bits, block_codes& codes) {
  std::uint32_t hlit = 0;
  std::uint32_t hdist = 0;
  std::uint32_t hclen = 0;
  if (!bits.bits(5, hlit) || !bits.bits(5, hdist) || !bits.bits(4, hclen)) {
    return decode_status::truncated;
  }
  const std::size_t literal_count = hlit + 257;
  const std::size_t distance_count = hdist + 1;
  if (literal_count > max_literal_codes) return decode_status::corrupt;

  std::array<std::uint8_t, 19> code_lengths{};
  for (std::uint32_t i = 0; i < hclen + 4; ++i) {
    std::uint32_t len = 0;
    if (!bits.bits(3, len)) return decode_status::truncated;
    code_lengths[length_code_order[i]] = static_cast<std::uint8_t>(len);
  }
  prefix_code length_code;
  if (build_prefix_code(length_code, code_lengths.data(), 19) != code_shape::complete) {
    return decode_status::corrupt;
  }

  std::array<std::uint8_t, max_literal_codes + max_distance_codes> lengths{};
  decode_status st =
      read_code_lengths(bits, length_code, lengths.data(), literal_count + distance_count);
  if (st != decode_status::ok) return st;
  if (lengths[256] == 0) return decode_status::corrupt;  // no end-of-block code

  const code_shape lit = build_prefix_code(codes.literals, lengths.data(), literal_count);
  if (!acceptable(lit, codes.literals)) return decode_status::corrupt;
  const code_shape dist =
      build_prefix_code(codes.distances, lengths.data() + literal_count, distance_count);
  if (!acceptable(dist, codes.distances)) return decode_status::corrupt;
  return decode_status::ok;
}

decode_status stored_block(bit_reader& bits, lz_window& out) {
  bits.align();
  std::uint32_t len = 0;
  std::uint32_t nlen = 0;
  if (!bits.bits(16, len) || !bits.bits(16, nlen)) return decode_status::truncated;
  if ((len ^ 0xffffU) != nlen) return decode_status::corrupt;
  if (len > out.remaining()) return decode_status::corrupt;  // more than the entry holds
  for (std::uint32_t i = 0; i < len; ++i) {
    std::uint32_t byte = 0;
    if (!bits.bits(8, byte)) return decode_status::truncated;
    if (!out.put(static_cast<std::uint8_t>(byte))) return decode_status::stopped;
  }
  return decode_status::ok;
}

decode_status match(bit_reader& bits, const block_codes& codes, unsigned symbol, lz_window& out) {
  const std::size_t index = symbol - 257;
  if (index >= length_base.size()) return decode_status::corrupt;
  std::uint32_t extra = 0;
  if (!bits.bits(length_extra[index], extra)) return decode_status::truncated;
  const std::size_t length = length_base[index] + extra;

  unsigned dsym = 0;
  const decode_status st = decode_symbol(bits, codes.distances, false, dsym);
  if (st != decode_status::ok) return st;
  if (dsym >= distance_base.size()) return decode_status::corrupt;
  if (!bits.bits(distance_extra[dsym], extra)) return decode_status::truncated;
  const std::size_t distance = distance_base[dsym] + extra;
  if (distance > out.total() || distance > window_size) return decode_status::corrupt;
  return out.copy(distance, length) ? decode_status::ok : decode_status::stopped;
}

// Decodes symbols up to the end-of-block code. Data past the entry's size
// means the stream and the directory disagree.
decode_status coded_block(bit_reader& bits, const block_codes& codes, lz_window& out) {
  while (true) {
    unsigned symbol = 0;
    const decode_status st = decode_symbol(bits, codes.literals, false, symbol);
    if (st != decode_status::ok) return st;
    if (symbol != 256 && out.done()) return decode_status::corrupt;
    if (symbol < 256) {
      if (!out.put(static_cast<std::uint8_t>(symbol))) return decode_status::stopped;
    } else if (symbol == 256) {
      return decode_status::ok;
    } else if (const decode_status m = match(bits, codes, symbol, out); m != decode_status::ok) {
      return m;
    }
  }
}

decode_status run_inflate(bit_reader& bits, block_codes& codes, lz_window& out) {
  std::uint32_t last = 0;
  while (last == 0) {
    std::uint32_t type = 0;
    if (!bits.bits(1, last) || !bits.bits(2, type)) return decode_status::truncated;
    decode_status st = decode_status::ok;
    if (type == 0) {
      st = stored_block(bits, out);
    } else if (type == 1) {
      fixed_codes(codes);
      st = coded_block(bits, codes, out);
    } else if (type == 2) {
      st = dynamic_codes(bits, codes);
      if (st == decode_status::ok) st = coded_block(bits, codes, out);
    } else {
      st = decode_status::corrupt;
    }
    if (st != decode_status::ok) return st;
  }
  // The stream ended before the size the directory gives.
  return out.done() ? decode_status::ok : decode_status::corrupt;
}

}  // namespace

decode_status inflate64(byte_input& in, std::uint64_t uncompressed_size, byte_output& out) {
  if (uncompressed_size == 0) return decode_status::ok;
  bit_reader bits(in);
  block_codes codes;
  lz_window window(window_size, out, uncompressed_size);
  const decode_status st = run_inflate(bits, codes, window);
  if (st != decode_status::ok) return st;
  return window.flush() ? decode_status::ok : decode_status::stopped;
}

}  // namespace krondell
