// Shrink (method 1): LZW with codes growing from 9 to 13 bits on request
// (code 256 then 1) and partial clearing (256 then 2), which frees every
// code no other code extends. Freed codes are reused lowest first.
#include <array>
#include <memory>

#include "legacy_detail.h"
#include "legacy_zip.h"

namespace krondell {
namespace {

using legacy_detail::bit_reader;
using legacy_detail::lz_window;

constexpr unsigned first_code_bits = 9;
constexpr unsigned last_code_bits = 13;
constexpr std::size_t table_size = std::size_t{1} << last_code_bits;
constexpr std::uint32_t control_code = 256;
constexpr std::uint32_t first_free = 257;
constexpr std::uint16_t free_mark = 0xffff;

struct lzw_table {
  std::array<std::uint16_t, table_size> parent{};
  std::array<std::uint8_t, table_size> value{};
  std::array<std::uint8_t, table_size> stack{};
  std::size_t next_free = first_free;  // lowest free code, table_size if none

  lzw_table() {
    for (std::size_t c = 0; c < 256; ++c) value[c] = static_cast<std::uint8_t>(c);
    for (std::size_t c = first_free; c < table_size; ++c) parent[c] = free_mark;
  }
  bool is_free(std::size_t c) const { return c >= first_free && parent[c] == free_mark; }

  void find_next_free(std::size_t from) {
    next_free = from;
    while (next_free < table_size && !is_free(next_free)) ++next_free;
  }

  void partial_clear() {
    std::array<bool, table_size> has_child{};
    for (std::size_t c = first_free; c < table_size; ++c) {
      if (!is_free(c) && parent[c] >= first_free) has_child[parent[c]] = true;
    }
    for (std::size_t c = first_free; c < table_size; ++c) {
      if (!has_child[c]) parent[c] = free_mark;
    }
    find_next_free(first_free);
  }

  void add(std::uint32_t prefix, std::uint8_t last) {
    if (next_free >= table_size) return;  // full until the next partial clear
    parent[next_free] = static_cast<std::uint16_t>(prefix);
    value[next_free] = last;
    find_next_free(next_free + 1);
  }

  // Spells code into the tail of stack; returns its start, or table_size for
  // an undefined code or a cycle. A free code is allowed only where it is
  // the code about to be added (the KwKwK case): it spells the previous
  // string plus that string's first byte.
  std::size_t spell(std::uint32_t code, std::uint32_t previous, std::uint8_t previous_first) {
    std::size_t top = table_size;
    std::size_t c = code;
    bool substituted = false;
    while (true) {
      if (c == control_code) return table_size;
      if (is_free(c)) {
        if (c != next_free || substituted) return table_size;
        substituted = true;
        if (top == 0) return table_size;
        stack[--top] = previous_first;
        c = previous;
        continue;
      }
      if (top == 0) return table_size;
      stack[--top] = value[c];
      if (c < 256) return top;
      c = parent[c];
    }
  }
};

struct shrink_state {
  explicit shrink_state(bit_reader& reader) : bits(reader) {}
  bit_reader& bits;
  unsigned code_bits = first_code_bits;
  lzw_table table;
};

// Reads the next data code, acting on control sequences on the way.
decode_status next_code(shrink_state& s, std::uint32_t& code) {
  while (true) {
    if (!s.bits.bits(s.code_bits, code)) return decode_status::truncated;
    if (code != control_code) return decode_status::ok;
    std::uint32_t action = 0;
    if (!s.bits.bits(s.code_bits, action)) return decode_status::truncated;
    if (action == 1) {
      if (s.code_bits == last_code_bits) return decode_status::corrupt;
      ++s.code_bits;
    } else if (action == 2) {
      s.table.partial_clear();
    } else {
      return decode_status::corrupt;
    }
  }
}

decode_status run_unshrink(shrink_state& s, lz_window& out) {
  std::uint32_t previous = 0;
  decode_status st = next_code(s, previous);
  if (st != decode_status::ok) return st;
  if (previous >= 256) return decode_status::corrupt;
  std::uint8_t previous_first = static_cast<std::uint8_t>(previous);
  if (!out.put(previous_first)) return decode_status::stopped;

  while (!out.done()) {
    std::uint32_t code = 0;
    st = next_code(s, code);
    if (st != decode_status::ok) return st;
    const std::size_t start = s.table.spell(code, previous, previous_first);
    if (start >= table_size) return decode_status::corrupt;
    for (std::size_t i = start; i < table_size && !out.done(); ++i) {
      if (!out.put(s.table.stack[i])) return decode_status::stopped;
    }
    previous_first = s.table.stack[start];
    s.table.add(previous, previous_first);
    previous = code;
  }
  return decode_status::ok;
}

}  // namespace

decode_status unshrink(byte_input& in, std::uint64_t uncompressed_size, byte_output& out) {
  if (uncompressed_size == 0) return decode_status::ok;
  bit_reader bits(in);
  // The tables are about 40 KiB: keep them off the stack.
  auto state = std::make_unique<shrink_state>(bits);
  lz_window window(8192, out, uncompressed_size);
  const decode_status st = run_unshrink(*state, window);
  if (st != decode_status::ok) return st;
  return window.flush() ? decode_status::ok : decode_status::stopped;
}

}  // namespace krondell
