// Decoders for ARC methods 1 to 9. Each follows the bit layout and table
// updates of the original ARC so that our output matches what a user's
// extractor writes; anything ARC would only get through by luck (undefined
// codes, out-of-range tree links, partial codes) is treated as malformed.
#include <array>
#include <cstring>

#include "arc_stream.h"
#include "bit_stream.h"

namespace krondell {

namespace {

std::array<std::uint16_t, 256> make_crc_table() {
  std::array<std::uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned crc = i;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1U) ? (crc >> 1) ^ 0xA001U : crc >> 1;
    table[i] = static_cast<std::uint16_t>(crc);
  }
  return table;
}

const std::array<std::uint16_t, 256> crc_table = make_crc_table();

}  // namespace

std::uint16_t arc_crc16(std::uint16_t crc, const std::uint8_t* data, std::size_t size) {
  unsigned value = crc;
  for (std::size_t i = 0; i < size; ++i) value = (value >> 8) ^ crc_table[(value ^ data[i]) & 0xFFU];
  return static_cast<std::uint16_t>(value);
}

// ---------------------------------------------------------------- stored

bool arc_copy(entry_source& in, entry_sink& out) {
  return copy_stored(in, out);
}

// ---------------------------------------------------------------- packed

bool arc_unpack(entry_source& in, entry_sink& sink) {
  rle90_sink out(sink);
  for (int c = in.get(); c >= 0; c = in.get()) {
    if (!out.put(static_cast<std::uint8_t>(c))) return true;
  }
  return true;
}

// ---------------------------------------------------------------- squeezed

namespace {

constexpr int squeeze_max_nodes = 256;
constexpr int squeeze_end_value = 256;

}  // namespace

// Huffman tree stored as a node count and that many pairs of signed 16-bit
// children: >= 0 links to a node, -(v + 1) is the leaf for value v, 256 (or
// above) being the end code. Bits are taken low bit first.
bool arc_unsqueeze(entry_source& in, entry_sink& sink, bool* end_code) {
  rle90_sink out(sink);
  std::uint8_t head[2];
  if (in.read(head, 2) < 2) return true;
  const auto count = static_cast<std::int16_t>(head[0] | head[1] << 8);
  if (count < 0 || count > squeeze_max_nodes) return false;

  std::int16_t nodes[squeeze_max_nodes][2];
  int node_count = count;
  if (count == 0) {
    // An empty tree decodes straight to the end code.
    nodes[0][0] = nodes[0][1] = -(squeeze_end_value + 1);
    node_count = 1;
  } else {
    std::uint8_t raw[squeeze_max_nodes * 4];
    const auto size = static_cast<std::size_t>(count) * 4;
    if (in.read(raw, size) < size) return true;
    for (int i = 0; i < count; ++i) {
      const std::uint8_t* p = raw + i * 4;
      nodes[i][0] = static_cast<std::int16_t>(p[0] | p[1] << 8);
      nodes[i][1] = static_cast<std::int16_t>(p[2] | p[3] << 8);
    }
  }

  // Once the stated size is reached, the rest of the final byte is padding,
  // whatever it decodes to (Debian's arc leaves such bits). Symbols past the
  // size in an earlier byte, or an end code after them, are data the header
  // does not account for.
  bool past_size = false;
  int node = 0;
  for (int c = in.get(); c >= 0; c = in.get()) {
    for (int bit = 0; bit < 8; ++bit) {
      const int child = nodes[node][(c >> bit) & 1];
      if (child >= 0) {
        if (child >= node_count) return false;
        node = child;
        continue;
      }
      const int value = -(child + 1);
      if (value >= squeeze_end_value) {
        if (end_code != nullptr) *end_code = true;
        return !past_size;
      }
      node = 0;
      if (sink.room() == 0) {
        if (in.remaining() != 0) return false;
        past_size = true;
        continue;
      }
      if (!out.put(static_cast<std::uint8_t>(value))) return true;
    }
  }
  // The data may stop inside the end code (Debian's arc writes it so); the
  // caller judges completeness by the decoded size.
  return true;
}

// ------------------------------------------------- crunched, methods 5-7

namespace {

constexpr std::uint16_t no_predecessor = 0xFFFF;
constexpr unsigned static_mask = arc_workspace::static_slots - 1;

// The fixed 4096-slot table of ARC's first crunch: a new string goes to a
// slot chosen by hashing (predecessor, follower); a collision walks to the
// end of the slot's chain and takes the first free slot from 101 places on.
// Codes in the stream are slot numbers, so the decoder must fill the table
// in exactly this way.
class static_table {
public:
  static_table(arc_workspace::slot* slots, bool new_hash) : slots_(slots), new_hash_(new_hash) {
    std::memset(slots_, 0, sizeof(arc_workspace::slot) * arc_workspace::static_slots);
    for (unsigned c = 0; c < 256; ++c) add(no_predecessor, c);
  }

  // Returns the slot used, or -1 if no free slot was found.
  int add(unsigned predecessor, unsigned follower) {
    unsigned s = first_guess(predecessor, follower);
    if (slots_[s].used) {
      for (unsigned guard = 0; slots_[s].next != 0; ++guard) {
        if (guard == arc_workspace::static_slots) return -1;
        s = slots_[s].next;
      }
      unsigned probe = (s + 101) & static_mask;
      for (unsigned guard = 0; slots_[probe].used; ++guard) {
        if (guard == arc_workspace::static_slots) return -1;
        probe = (probe + 1) & static_mask;
      }
      slots_[s].next = static_cast<std::uint16_t>(probe);
      s = probe;
    }
    slots_[s] = {static_cast<std::uint16_t>(predecessor), 0, static_cast<std::uint8_t>(follower),
                 true};
    return static_cast<int>(s);
  }

  const arc_workspace::slot& operator[](unsigned code) const { return slots_[code]; }

private:
  unsigned first_guess(unsigned predecessor, unsigned follower) const {
    const std::uint32_t key = (predecessor + follower) & 0xFFFFU;
    if (new_hash_) return (key * 15073U) & static_mask;
    // Middle bits of the square; 32-bit wrap leaves bits 6-17 unchanged.
    const std::uint32_t mid = key | 0x0800U;
    return ((mid * mid) >> 6) & static_mask;
  }

  arc_workspace::slot* slots_;
  bool new_hash_;
};

// Codes of 12 bits, most significant bit first (two in three bytes, high
// nibble first): the next one, or -1 when the data ends first.
int next_code12(msb_bit_stream<entry_source>& bits) {
  unsigned code = 0;
  return bits.get(12, code) ? static_cast<int>(code) : -1;
}

template <class Out>
bool uncrunch_static(arc_workspace& work, entry_source& in, Out& out, bool new_hash) {
  static_table table(work.table, new_hash);
  msb_bit_stream<entry_source> codes(in);
  unsigned room = arc_workspace::static_slots - 256;

  int code = next_code12(codes);
  if (code < 0) return true;
  if (!table[static_cast<unsigned>(code)].used) return false;
  unsigned previous = static_cast<unsigned>(code);
  std::uint8_t first = table[previous].follower;
  if (!out.put(first)) return true;

  std::uint8_t* const stack = work.stack;
  for (code = next_code12(codes); code >= 0; code = next_code12(codes)) {
    auto current = static_cast<unsigned>(code);
    bool added = false;
    if (!table[current].used) {
      // A string that refers to itself: it must be the entry being added.
      if (room == 0) return false;
      --room;
      if (table.add(previous, first) != code) return false;
      added = true;
    }
    std::size_t depth = 0;
    unsigned walk = current;
    while (table[walk].predecessor != no_predecessor) {
      if (depth == arc_workspace::static_slots) return false;
      stack[depth++] = table[walk].follower;
      walk = table[walk].predecessor & static_mask;
    }
    first = table[walk].follower;
    if (!out.put(first)) return true;
    while (depth != 0) {
      if (!out.put(stack[--depth])) return true;
    }
    if (!added && room != 0) {
      --room;
      if (table.add(previous, first) < 0) return false;
    }
    previous = current;
  }
  return true;
}

// ------------------------------------------------- crunched 8, squashed 9

constexpr unsigned lzw_clear = 256;
constexpr unsigned lzw_first_free = 257;
constexpr unsigned lzw_min_bits = 9;
constexpr int lzw_end = -1;
constexpr int lzw_bad = -2;

// The bytes of one group of codes, as the source of their bit stream.
class code_group {
public:
  static constexpr std::size_t max_size = 16;  // groups are up to 13 bytes

  // The decoder reads only whole codes within the bytes loaded (see
  // group_left_), so this never passes them; the mask keeps it inside the
  // buffer whatever happens.
  int get() { return data_[at_++ & (max_size - 1)]; }

  /// Reads the next group, at most max_size bytes; how many there were.
  std::size_t load(entry_source& in, std::size_t size) {
    at_ = 0;
    return in.read(data_, size < max_size ? size : max_size);
  }

private:
  std::uint8_t data_[max_size] = {};
  std::size_t at_ = 0;
};

// Variable-width codes packed low bit first, read in groups of n_bits bytes
// (eight codes); a width change or a clear discards the rest of the group.
// This is the layout of Unix compress, which ARC's crunch was built on.
class dynamic_lzw {
public:
  dynamic_lzw(arc_workspace& work, entry_source& in, code_group& group, unsigned max_bits)
      : work_(work), in_(in), group_(group), codes_(group), max_bits_(max_bits), table_size_(1U << max_bits) {
    for (unsigned c = 0; c < 256; ++c) {
      work_.prefix[c] = 0;
      work_.suffix[c] = static_cast<std::uint8_t>(c);
    }
  }

  template <class Out>
  bool run(Out& out) {
    int code = next_code();
    if (code == lzw_end) return true;
    if (code < 0 || code >= 256) return false;
    unsigned previous = static_cast<unsigned>(code);
    std::uint8_t first = static_cast<std::uint8_t>(code);
    if (!out.put(first)) return true;

    std::uint8_t* const stack = work_.stack;
    std::uint16_t* const prefix = work_.prefix;
    std::uint8_t* const suffix = work_.suffix;
    for (;;) {
      code = next_code();
      if (code == lzw_end) return true;
      if (code < 0) return false;
      if (static_cast<unsigned>(code) == lzw_clear) {
        clear_pending_ = true;
        free_ = lzw_first_free - 1;
        code = next_code();
        if (code == lzw_end) return true;
        if (code < 0 || code >= 256) return false;
      }
      const auto current = static_cast<unsigned>(code);
      unsigned walk = current;
      std::size_t depth = 0;
      if (walk >= free_) {
        if (walk > free_) return false;
        stack[depth++] = first;
        walk = previous;
      }
      while (walk >= 256) {
        if (depth == arc_workspace::max_codes) return false;
        stack[depth++] = suffix[walk];
        walk = prefix[walk];
      }
      first = suffix[walk];
      if (!out.put(first)) return true;
      while (depth != 0) {
        if (!out.put(stack[--depth])) return true;
      }
      if (free_ < table_size_) {
        prefix[free_] = static_cast<std::uint16_t>(previous);
        suffix[free_] = first;
        ++free_;
      }
      previous = current;
    }
  }

private:
  int next_code() {
    if (!clear_pending_ && free_ <= max_code_ && group_left_ >= bits_) {
      group_left_ -= bits_;
      return static_cast<int>(codes_.get(bits_));
    }
    if (free_ > max_code_) {
      ++bits_;
      max_code_ = bits_ == max_bits_ ? table_size_ : (1U << bits_) - 1;
    }
    if (clear_pending_) {
      bits_ = lzw_min_bits;
      max_code_ = (1U << bits_) - 1;
      clear_pending_ = false;
    }
    const std::size_t got = group_.load(in_, bits_);
    if (got == 0) return lzw_end;
    if (got * 8 < bits_) return lzw_bad;  // a code cut short
    codes_.restart();
    group_left_ = static_cast<unsigned>(got * 8) - bits_;
    return static_cast<int>(codes_.get(bits_));
  }

  arc_workspace& work_;
  entry_source& in_;
  code_group& group_;
  lsb_bit_stream<code_group> codes_;
  const unsigned max_bits_;
  const unsigned table_size_;
  unsigned bits_ = lzw_min_bits;
  unsigned max_code_ = (1U << lzw_min_bits) - 1;
  unsigned free_ = lzw_first_free;
  bool clear_pending_ = false;
  unsigned group_left_ = 0;  // bits of the group not yet read
};

constexpr unsigned crunch_bits = 12;
constexpr unsigned squash_bits = 13;

}  // namespace

bool arc_uncrunch_static(arc_workspace& work, entry_source& in, entry_sink& sink, int method) {
  if (method == 5) return uncrunch_static(work, in, sink, false);
  rle90_sink out(sink);
  return uncrunch_static(work, in, out, method == 7);
}

// The group lies outside the decoder, which then holds no pointer into
// itself: that keeps the decoder's fields in registers on the per-code path.
bool arc_uncrunch_dynamic(arc_workspace& work, entry_source& in, entry_sink& sink, int method) {
  if (method == 9) {
    code_group group;
    dynamic_lzw lzw(work, in, group, squash_bits);
    return lzw.run(sink);
  }
  // Method 8 names its code width in a first byte; ARC only ever wrote 12.
  const int bits = in.get();
  if (bits < 0) return true;
  if (static_cast<unsigned>(bits) != crunch_bits) return false;
  rle90_sink out(sink);
  code_group group;
  dynamic_lzw lzw(work, in, group, crunch_bits);
  return lzw.run(out);
}

}  // namespace krondell
