// Decoders for ARJ methods 0 to 4. Methods 1 to 3 share one coder (static
// Huffman blocks over a 26624-byte window; the method number only tells how
// hard the packer looked for matches), method 4 is ARJ's fast coder
// (lengths and positions in a unary-prefixed form). Both follow the bit
// layout of ARJ's own decoder so our output matches what a user's ARJ
// writes; anything ARJ would only get through by luck (incomplete codes,
// matches reaching before the first byte, codes read past the data) is
// treated as malformed.
#include <array>
#include <iterator>

#include "arj_stream.h"

namespace krondell {

namespace {

std::array<std::uint32_t, 256> make_crc_table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t crc = i;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1U) ? (crc >> 1) ^ 0xEDB88320U : crc >> 1;
    table[i] = crc;
  }
  return table;
}

const std::array<std::uint32_t, 256> crc_table = make_crc_table();

}  // namespace

std::uint32_t arj_crc32_update(std::uint32_t crc, const std::uint8_t* data, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) crc = (crc >> 8) ^ crc_table[(crc ^ data[i]) & 0xFFU];
  return crc;
}

std::uint32_t arj_crc32(const std::uint8_t* data, std::size_t size) {
  return ~arj_crc32_update(0xFFFFFFFFU, data, size);
}

// ---------------------------------------------------------------- window

namespace {

using workspace = arj_workspace;

/// The sliding window both coders copy matches from.
class lz_window {
public:
  lz_window(workspace& work, arj_sink& out) : text_(work.window), out_(out) {}

  bool literal(std::uint8_t c) {
    text_[pos_] = c;
    if (++pos_ == workspace::window_size) pos_ = 0;
    ++produced_;
    return out_.put(c);
  }

  /// Copies `length` bytes from `distance + 1` bytes back. False (with
  /// malformed() set) when that reaches before the first byte.
  bool match(unsigned distance, unsigned length) {
    if (distance >= produced_ || distance >= workspace::window_size) {
      malformed_ = true;
      return false;
    }
    std::size_t from = pos_ + workspace::window_size - distance - 1;
    if (from >= workspace::window_size) from -= workspace::window_size;
    for (unsigned i = 0; i < length; ++i) {
      if (!literal(text_[from])) return false;
      if (++from == workspace::window_size) from = 0;
    }
    return true;
  }

  bool malformed() const { return malformed_; }

private:
  std::uint8_t* text_;
  arj_sink& out_;
  std::size_t pos_ = 0;
  std::uint64_t produced_ = 0;
  bool malformed_ = false;
};

// ---------------------------------------------------------------- Huffman

constexpr unsigned code_bits = 16;
constexpr unsigned c_bits = 9;  // width of the literal/length code count
constexpr unsigned t_bits = 5;  // width of the code-length code count
constexpr unsigned p_bits = 5;  // width of the position code count
constexpr int t_special = 3;    // after 3 code-length lengths, a run of zeros

/// Where each code length's codes begin, and how many table slots (or, past
/// the table's width, 16-bit code steps) one code of that length covers.
struct code_layout {
  std::uint32_t start[18];
  std::uint32_t weight[17];
};

/// False unless the lengths (each at most 16) make a complete code.
bool lay_out_codes(int symbols, const std::uint8_t* lengths, unsigned table_bits, code_layout& layout) {
  std::uint32_t count[17] = {};
  for (int i = 0; i < symbols; ++i) {
    if (lengths[i] > code_bits) return false;
    ++count[lengths[i]];
  }
  std::uint32_t* start = layout.start;
  start[1] = 0;
  for (unsigned i = 1; i <= code_bits; ++i) start[i + 1] = start[i] + (count[i] << (code_bits - i));
  if (start[17] != (1U << code_bits)) return false;
  const unsigned jut_bits = code_bits - table_bits;
  for (unsigned i = 1; i <= table_bits; ++i) {
    start[i] >>= jut_bits;
    layout.weight[i] = 1U << (table_bits - i);
  }
  for (unsigned i = table_bits + 1; i <= code_bits; ++i) layout.weight[i] = 1U << (code_bits - i);
  return true;
}

/// The overflow tree of one table: nodes are numbered from the symbol
/// count on, at most one fewer than twice the symbols.
struct tree_nodes {
  workspace& work;
  std::uint32_t avail;
  std::uint32_t limit;

  /// Hangs `symbol`, whose code is longer than the table's width by
  /// `extra_bits`, below its table slot. False when the nodes run out.
  bool place(std::uint16_t* slot, std::uint32_t code, unsigned extra_bits, std::uint32_t first_bit, int symbol) {
    for (unsigned i = extra_bits; i != 0; --i) {
      if (*slot == 0) {
        if (avail >= limit) return false;
        work.left[avail] = work.right[avail] = 0;
        *slot = static_cast<std::uint16_t>(avail++);
      }
      slot = (code & first_bit) ? &work.right[*slot] : &work.left[*slot];
      code <<= 1;
    }
    *slot = static_cast<std::uint16_t>(symbol);
    return true;
  }
};

/// Builds the lookup table and overflow tree of a canonical Huffman code,
/// as ARJ's make_table does. False unless the lengths make a complete code.
bool make_table(workspace& work, int symbols, const std::uint8_t* lengths, unsigned table_bits, std::uint16_t* table) {
  code_layout layout{};
  if (!lay_out_codes(symbols, lengths, table_bits, layout)) return false;
  const unsigned jut_bits = code_bits - table_bits;
  const std::uint32_t table_size = 1U << table_bits;
  for (std::uint32_t i = layout.start[table_bits + 1] >> jut_bits; i < table_size; ++i) table[i] = 0;

  const auto count = static_cast<std::uint32_t>(symbols);
  tree_nodes nodes{work, count, 2U * count - 1U};
  const std::uint32_t first_bit = 1U << (code_bits - 1 - table_bits);
  for (int symbol = 0; symbol < symbols; ++symbol) {
    const unsigned length = lengths[symbol];
    if (length == 0) continue;
    const std::uint32_t code = layout.start[length];
    const std::uint32_t next_code = code + layout.weight[length];
    if (length <= table_bits) {
      if (next_code > table_size) return false;
      for (std::uint32_t i = code; i < next_code; ++i) table[i] = static_cast<std::uint16_t>(symbol);
    } else if (!nodes.place(&table[code >> jut_bits], code, length - table_bits, first_bit, symbol)) {
      return false;
    }
    layout.start[length] = next_code;
  }
  return true;
}

/// Follows the overflow tree below a table entry: `bit` is the first
/// look-ahead bit past the table's width. -1 when the tree is broken.
int walk_tree(const workspace& work, unsigned symbol, int symbols, unsigned lookahead, unsigned bit) {
  while (symbol >= static_cast<unsigned>(symbols)) {
    if (bit == 0 || symbol >= 2U * static_cast<unsigned>(symbols) - 1U) return -1;
    symbol = (lookahead & bit) ? work.right[symbol] : work.left[symbol];
    bit >>= 1;
  }
  return static_cast<int>(symbol);
}

class huffman_decoder {
public:
  huffman_decoder(workspace& work, arj_bits& bits) : work_(work), bits_(bits) {}

  /// Reads the tables at a block start.
  bool read_tables() {
    block_left_ = bits_.get(16);
    return read_pt_len(workspace::nt, t_bits, t_special) && read_c_len() && read_pt_len(workspace::np, p_bits, -1);
  }

  /// Next literal (0-255) or length code (256 up), -1 when malformed.
  int decode_c() {
    if (block_left_ == 0 && !read_tables()) return -1;
    block_left_ = (block_left_ - 1) & 0xFFFFU;  // a block of 0 codes means 65536, as in ARJ
    const unsigned lookahead = bits_.peek(16);
    const int symbol = walk_tree(work_, work_.c_table[lookahead >> (16 - workspace::c_table_bits)], workspace::nc,
                                 lookahead, 1U << (15 - workspace::c_table_bits));
    if (symbol < 0) return -1;
    bits_.consume(work_.c_len[symbol]);
    return symbol;
  }

  /// Next match distance (0 = the byte just written), -1 when malformed.
  int decode_p() {
    const int symbol = decode_pt(workspace::np);
    if (symbol <= 1) return symbol;
    const unsigned extra = static_cast<unsigned>(symbol - 1);
    return static_cast<int>((1U << extra) + bits_.get(extra));
  }

private:
  int decode_pt(int symbols) {
    const unsigned lookahead = bits_.peek(16);
    const int symbol = walk_tree(work_, work_.pt_table[lookahead >> (16 - workspace::pt_table_bits)], symbols,
                                 lookahead, 1U << (15 - workspace::pt_table_bits));
    if (symbol < 0) return -1;
    bits_.consume(work_.pt_len[symbol]);
    return symbol;
  }

  // One code whose length is 0 bits: the table gives it for any input.
  bool single_code(unsigned symbol, int symbols, std::uint8_t* lengths, std::uint16_t* table, std::size_t table_size) {
    if (symbol >= static_cast<unsigned>(symbols)) return false;
    for (int i = 0; i < symbols; ++i) lengths[i] = 0;
    for (std::size_t i = 0; i < table_size; ++i) table[i] = static_cast<std::uint16_t>(symbol);
    return true;
  }

  bool read_pt_len(int symbols, unsigned count_bits, int special) {
    const unsigned count = bits_.get(count_bits);
    if (count == 0) {
      return single_code(bits_.get(count_bits), symbols, work_.pt_len, work_.pt_table, std::size(work_.pt_table));
    }
    if (count > static_cast<unsigned>(symbols)) return false;
    int i = 0;
    while (i < static_cast<int>(count)) {
      const unsigned lookahead = bits_.peek(16);
      unsigned length = lookahead >> 13;
      if (length == 7) {
        for (unsigned bit = 1U << 12; (lookahead & bit) != 0; bit >>= 1) ++length;
        if (length > code_bits) return false;
      }
      bits_.consume(length < 7 ? 3 : length - 3);
      work_.pt_len[i++] = static_cast<std::uint8_t>(length);
      if (i == special) {
        for (unsigned zeros = bits_.get(2); zeros > 0; --zeros) {
          if (i >= symbols) return false;
          work_.pt_len[i++] = 0;
        }
      }
    }
    while (i < symbols) work_.pt_len[i++] = 0;
    return make_table(work_, symbols, work_.pt_len, workspace::pt_table_bits, work_.pt_table);
  }

  bool read_c_len() {
    const unsigned count = bits_.get(c_bits);
    if (count == 0) {
      return single_code(bits_.get(c_bits), workspace::nc, work_.c_len, work_.c_table, std::size(work_.c_table));
    }
    if (count > static_cast<unsigned>(workspace::nc)) return false;
    unsigned i = 0;
    while (i < count) {
      const int code = decode_pt(workspace::nt);
      if (code < 0) return false;
      if (code > 2) {
        work_.c_len[i++] = static_cast<std::uint8_t>(code - 2);
        continue;
      }
      const unsigned zeros = code == 0 ? 1 : code == 1 ? bits_.get(4) + 3 : bits_.get(c_bits) + 20;
      if (zeros > static_cast<unsigned>(workspace::nc) - i) return false;
      for (unsigned z = 0; z < zeros; ++z) work_.c_len[i++] = 0;
    }
    while (i < static_cast<unsigned>(workspace::nc)) work_.c_len[i++] = 0;
    return make_table(work_, workspace::nc, work_.c_len, workspace::c_table_bits, work_.c_table);
  }

  workspace& work_;
  arj_bits& bits_;
  unsigned block_left_ = 0;
};

}  // namespace

bool arj_decode_huffman(arj_workspace& work, arj_source& in, arj_sink& out, std::uint32_t size) {
  arj_bits bits(in);
  huffman_decoder decoder(work, bits);
  lz_window window(work, out);
  constexpr int first_length_code = 256;
  constexpr int length_bias = first_length_code - workspace::threshold;
  std::uint64_t count = 0;
  while (count < size) {
    const int c = decoder.decode_c();
    if (c < 0 || bits.overrun()) return false;
    if (c < first_length_code) {
      if (!window.literal(static_cast<std::uint8_t>(c))) return true;
      ++count;
      continue;
    }
    const unsigned length = static_cast<unsigned>(c - length_bias);
    const int distance = decoder.decode_p();
    if (distance < 0 || bits.overrun()) return false;
    if (!window.match(static_cast<unsigned>(distance), length)) return !window.malformed();
    count += length;
  }
  return !bits.overrun();
}

// ---------------------------------------------------------------- fast

namespace {

/// A value in ARJ's fast form: up to `stop - start` one bits, each adding
/// the next power of two from 2^start on, a zero bit ending them early,
/// then `width` plain bits where width is start plus the one bits read.
unsigned read_prefixed(arj_bits& bits, unsigned start, unsigned stop) {
  unsigned plus = 0;
  unsigned power = 1U << start;
  unsigned width = start;
  for (; width < stop; ++width) {
    if (bits.get(1) == 0) break;
    plus += power;
    power <<= 1;
  }
  return plus + (width != 0 ? bits.get(width) : 0);
}

}  // namespace

bool arj_decode_fast(arj_workspace& work, arj_source& in, arj_sink& out, std::uint32_t size) {
  arj_bits bits(in);
  lz_window window(work, out);
  std::uint64_t count = 0;
  while (count < size) {
    const unsigned c = read_prefixed(bits, 0, 7);
    if (bits.overrun()) return false;
    if (c == 0) {
      const unsigned literal = bits.get(8);
      if (bits.overrun()) return false;
      if (!window.literal(static_cast<std::uint8_t>(literal))) return true;
      ++count;
      continue;
    }
    const unsigned length = c - 1 + workspace::threshold;
    const unsigned distance = read_prefixed(bits, 9, 13);
    if (bits.overrun()) return false;
    if (!window.match(distance, length)) return !window.malformed();
    count += length;
  }
  return !bits.overrun();
}

}  // namespace krondell
