// Decoders for the two methods PAK added to the ARC format: crushed (10),
// an LZW whose table is recycled by use once full and whose codes change
// shape with the mix of literals and strings, and distilled (11), an LZ77
// over an 8 KiB window coded with a stored Huffman tree. Both read their
// bits low bit first. As with the ARC methods, anything the original could
// only get through by luck (codes past the table, loops in a table or a
// tree, codes outside the alphabet) is treated as malformed.
#include <array>
#include <cstring>

#include "arc_stream.h"
#include "bit_stream.h"

namespace krondell {

namespace {

// Bits of an entry's data, low bit of each byte first.
using pak_bits = lsb_bit_stream<entry_source>;

// ---------------------------------------------------------------- crushed

constexpr unsigned crush_codes = arc_workspace::max_codes;  // 8192 strings
constexpr unsigned crush_end = 256;
constexpr unsigned crush_first_free = 257;
constexpr unsigned crush_max_bits = 13;
constexpr std::uint16_t crush_root = 0xFFFF;  // parent of a single byte
// Codes switch to one shape for all symbols once 375 of the last 500 were
// strings, and back to a flag bit per symbol when fewer were.
constexpr unsigned crush_window = 500;
constexpr unsigned crush_string_heavy = 375;
constexpr std::uint8_t crush_used = 4;
constexpr std::uint8_t crush_new = 2;

class crush_decoder {
public:
  explicit crush_decoder(arc_workspace& work, entry_source& in)
      : parent_(work.prefix), byte_(work.suffix), usage_(work.usage), stack_(work.stack), bits_(in) {
    for (unsigned c = 0; c < 256; ++c) {
      parent_[c] = crush_root;
      byte_[c] = static_cast<std::uint8_t>(c);
    }
  }

  template <class Out>
  bool run(Out& out) {
    for (;;) {
      unsigned symbol = 0;
      if (!read_symbol(symbol)) return true;  // the data ended: judged by size
      if (symbol == crush_end) return true;
      if (!valid(symbol)) return false;
      if (symbol < count_ && !mark_used(symbol)) return false;
      note_kind(symbol >= 256);
      if (!update_table(symbol)) return false;
      std::size_t length = 0;
      if (!spell(symbol, length)) return false;
      while (length != 0) {
        if (!out.put(stack_[--length])) return true;
      }
      grow_codes();
    }
  }

private:
  bool read_symbol(unsigned& symbol) {
    unsigned value = 0;
    if (flag_bits_) {
      unsigned is_string = 0;
      if (!bits_.get(1, is_string)) return false;
      if (is_string == 0) return bits_.get(8, symbol);
      if (!bits_.get(width_, value)) return false;
      symbol = value + 256;
      return true;
    }
    // One width for everything; literals come with their bits inverted.
    if (!bits_.get(width_, value)) return false;
    symbol = value < 256 ? value ^ 0xFFU : value;
    return true;
  }

  // The first symbol is a byte; later ones an entry or, while the table
  // grows, the entry about to be made. (The end code never gets here.)
  bool valid(unsigned symbol) const {
    if (!has_previous_) return symbol < 256;
    return count_ < crush_codes ? symbol <= count_ : symbol < crush_codes;
  }

  // A string and all its prefixes count as recently used.
  bool mark_used(unsigned symbol) {
    for (unsigned depth = 0; symbol != crush_root; ++depth) {
      if (depth == crush_codes) return false;
      usage_[symbol] = crush_used;
      symbol = parent_[symbol];
    }
    return true;
  }

  void note_kind(bool is_string) {
    if (recent_[ring_at_]) --recent_strings_;
    recent_[ring_at_] = is_string;
    if (is_string) ++recent_strings_;
    ring_at_ = (ring_at_ + 1) % crush_window;
    const bool many_literals = recent_strings_ < crush_string_heavy;
    if (many_literals != flag_bits_) {
      flag_bits_ = many_literals;
      set_next_bump();
    }
  }

  bool update_table(unsigned symbol) {
    if (!has_previous_) {
      has_previous_ = true;
      previous_ = symbol;
      return true;
    }
    if (count_ < crush_codes) {
      std::uint8_t first = 0;
      if (!first_byte(symbol < count_ ? symbol : previous_, first)) return false;
      parent_[count_] = static_cast<std::uint16_t>(previous_);
      byte_[count_] = first;
      usage_[count_] = crush_new;
      ++count_;
    } else {
      // Full: an entry is recycled. Its byte is looked up after its new
      // prefix is set, which matters when the string runs through it.
      const unsigned slot = least_used();
      parent_[slot] = static_cast<std::uint16_t>(previous_);
      if (!first_byte(symbol, byte_[slot])) return false;
      usage_[slot] = crush_new;
    }
    previous_ = symbol;
    return true;
  }

  // Scans on from where the last scan stopped, wearing every entry it
  // passes, until one wears out; the least used entry seen is recycled.
  unsigned least_used() {
    unsigned best = crush_first_free;
    unsigned best_usage = 256;
    unsigned at = scan_at_;
    do {
      ++at;
      if (at == crush_codes) at = crush_first_free;
      if (usage_[at] < best_usage) {
        best = at;
        best_usage = usage_[at];
      }
      --usage_[at];
      if (usage_[at] == 0) break;
    } while (at != scan_at_);
    scan_at_ = at;
    return best;
  }

  bool first_byte(unsigned symbol, std::uint8_t& first) const {
    for (unsigned depth = 0; parent_[symbol] != crush_root; ++depth) {
      if (depth == crush_codes) return false;
      symbol = parent_[symbol];
    }
    first = byte_[symbol];
    return true;
  }

  // The string's bytes, last first, into the stack.
  bool spell(unsigned symbol, std::size_t& length) {
    length = 0;
    while (symbol != crush_root) {
      if (length == crush_codes) return false;
      stack_[length++] = byte_[symbol];
      symbol = parent_[symbol];
    }
    return true;
  }

  void set_next_bump() {
    next_bump_ = 1 << width_;
    if (!flag_bits_) next_bump_ -= 256;
  }

  void grow_codes() {
    if (width_ < crush_max_bits && static_cast<int>(count_ - crush_first_free) >= next_bump_) {
      ++width_;
      set_next_bump();
    }
  }

  std::uint16_t* parent_;
  std::uint8_t* byte_;
  std::uint8_t* usage_;
  std::uint8_t* stack_;
  pak_bits bits_;
  unsigned count_ = crush_first_free;
  unsigned previous_ = 0;
  bool has_previous_ = false;
  unsigned width_ = 1;
  int next_bump_ = 2;
  bool flag_bits_ = true;
  std::array<bool, crush_window> recent_{};
  unsigned ring_at_ = 0;
  unsigned recent_strings_ = 0;
  unsigned scan_at_ = crush_first_free;
};

// -------------------------------------------------------------- distilled

constexpr unsigned distill_max_nodes = arc_workspace::distill_nodes;  // 315 symbols
constexpr unsigned distill_symbols = distill_max_nodes / 2 + 1;
constexpr unsigned distill_end = 256;
constexpr unsigned distill_min_match = 3;
constexpr unsigned distill_max_width = 16;
constexpr unsigned window_mask = arc_workspace::window_size - 1;

// The fixed prefix code of the upper distance bits: 64 values, lengths
// 3 to 8, each code read first bit first from the left of its value.
constexpr unsigned offset_length(unsigned n) {
  if (n == 0) return 3;
  if (n < 4) return 4;
  if (n < 12) return 5;
  if (n < 24) return 6;
  if (n < 48) return 7;
  return 8;
}

constexpr std::array<std::uint8_t, 64> offset_values = {
    0x00, 0x04, 0x02, 0x03, 0x10, 0x0c, 0x0a, 0x0e, 0x11, 0x0d, 0x0b, 0x0f, 0x28, 0x24, 0x2c, 0x2a,
    0x26, 0x2e, 0x29, 0x25, 0x2d, 0x2b, 0x27, 0x2f, 0x60, 0x70, 0x68, 0x64, 0x74, 0x6c, 0x62, 0x72,
    0x6a, 0x66, 0x76, 0x6e, 0x61, 0x71, 0x69, 0x65, 0x75, 0x6d, 0x63, 0x73, 0x6b, 0x67, 0x77, 0x6f,
    0xf0, 0xf8, 0xf4, 0xfc, 0xf2, 0xfa, 0xf6, 0xfe, 0xf1, 0xf9, 0xf5, 0xfd, 0xf3, 0xfb, 0xf7, 0xff};

// For each code length, which offset a code of that length stands for
// (-1: none yet, read another bit).
using offset_table = std::array<std::array<std::int8_t, 256>, 9>;

constexpr offset_table make_offset_table() {
  offset_table table{};
  for (auto& row : table) row.fill(-1);
  for (unsigned n = 0; n < offset_values.size(); ++n) {
    table[offset_length(n)][offset_values[n]] = static_cast<std::int8_t>(n);
  }
  return table;
}

constexpr offset_table offset_by_code = make_offset_table();

// Distance bits below the coded ones: more as the output grows, so early
// matches cannot point far before the start.
unsigned distance_low_bits(std::uint64_t written) {
  const std::uint64_t n = written + 60;
  for (unsigned bits = 12; bits >= 6; --bits) {
    if (n >= (std::uint64_t{1} << bits)) return bits - 5;
  }
  return 0;
}

class distill_decoder {
public:
  distill_decoder(arc_workspace& work, entry_source& in) : nodes_(work.nodes), window_(work.window), bits_(in) {
    std::memset(window_, ' ', arc_workspace::window_size);
  }

  // Header: node count (16 bits), node width (8 bits), then the nodes. A
  // node pair at index i holds the children of bit 0 and bit 1; a value
  // below the count is the index of another pair, the rest are symbols
  // (value - count). The root is the last pair.
  template <class Out>
  bool run(Out& out) {
    unsigned width = 0;
    if (!bits_.get(16, node_count_) || !bits_.get(8, width)) return true;
    if (node_count_ < 2 || node_count_ > distill_max_nodes || node_count_ % 2 != 0) return false;
    if (width < 1 || width > distill_max_width) return false;
    for (unsigned i = 0; i < node_count_; ++i) {
      unsigned value = 0;
      if (!bits_.get(width, value)) return true;
      nodes_[i] = static_cast<std::uint16_t>(value);
    }
    return decode(out);
  }

private:
  template <class Out>
  bool decode(Out& out) {
    for (;;) {
      unsigned symbol = 0;
      const int got = read_symbol(symbol);
      if (got <= 0) return got == 0;
      if (symbol < 256) {
        if (!emit(out, static_cast<std::uint8_t>(symbol))) return true;
        continue;
      }
      if (symbol == distill_end) return true;
      unsigned distance = 0;
      const int found = read_distance(distance);
      if (found <= 0) return found == 0;
      if (!copy(out, distance, symbol - distill_end - 1 + distill_min_match)) return true;
    }
  }

  // 1: a symbol; 0: the data ended; -1: a malformed tree or symbol.
  int read_symbol(unsigned& symbol) {
    unsigned pair = node_count_ - 2;
    // A path through more pairs than there are must have looped.
    for (unsigned depth = 0; depth < node_count_ / 2; ++depth) {
      unsigned bit = 0;
      if (!bits_.get(1, bit)) return 0;
      const unsigned child = nodes_[pair + bit];
      if (child >= node_count_) {
        symbol = child - node_count_;
        return symbol < distill_symbols ? 1 : -1;
      }
      if (child > node_count_ - 2) return -1;
      pair = child;
    }
    return -1;
  }

  int read_distance(unsigned& distance) {
    unsigned code = 0;
    int upper = -1;
    for (unsigned length = 1; length < offset_by_code.size() && upper < 0; ++length) {
      unsigned bit = 0;
      if (!bits_.get(1, bit)) return 0;
      code = code << 1 | bit;
      upper = offset_by_code[length][code];
    }
    if (upper < 0) return -1;  // cannot happen: the code is complete
    const unsigned low_bits = distance_low_bits(written_);
    unsigned low = 0;
    if (!bits_.get(low_bits, low)) return 0;
    distance = (static_cast<unsigned>(upper) << low_bits | low) + 1;
    return 1;
  }

  template <class Out>
  bool emit(Out& out, std::uint8_t c) {
    window_[written_ & window_mask] = c;
    ++written_;
    return out.put(c);
  }

  // Before the start the window holds spaces, as PAK's does.
  template <class Out>
  bool copy(Out& out, unsigned distance, unsigned length) {
    for (unsigned i = 0; i < length; ++i) {
      if (!emit(out, window_[(written_ - distance) & window_mask])) return false;
    }
    return true;
  }

  std::uint16_t* nodes_;
  std::uint8_t* window_;
  pak_bits bits_;
  unsigned node_count_ = 0;
  std::uint64_t written_ = 0;
};

}  // namespace

bool arc_uncrush(arc_workspace& work, entry_source& in, entry_sink& sink) {
  rle90_sink out(sink);
  crush_decoder decoder(work, in);
  return decoder.run(out);
}

bool arc_undistill(arc_workspace& work, entry_source& in, entry_sink& sink) {
  distill_decoder decoder(work, in);
  return decoder.run(sink);
}

}  // namespace krondell
