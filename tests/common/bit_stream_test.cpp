// The decoders' shared bit stream over a member's bytes (bit_stream.h),
// read through the readers' own archive buffer and member window: both bit
// orders, codes across bytes, across the buffer's refills and the source's
// short reads, and the rule at the end of the data (zero bits, with
// overrun() once a code uses them).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "archive_input.h"
#include "bit_stream.h"
#include "support/memory_streams.h"

namespace krondell::test {
namespace {

enum class op { get, peek, consume, restart };

struct step {
  op what;
  unsigned count;  // bits (unused by restart)
  unsigned want;   // the value get() or peek() gives
  bool overrun;    // overrun() after the step
};

struct bit_case {
  const char* name;
  bit_order order;
  bytes data;
  std::uint64_t limit;  // the member's size: its window over the data
  std::size_t chunk;    // bytes per read of the source
  std::vector<step> steps;
};

template <bit_order Order>
void run_case(const bit_case& c) {
  memory_input source(c.data, c.chunk);
  archive_input input(source);
  member_source member(input, c.limit);
  bit_stream<Order, member_source> bits(member);
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    const step& s = c.steps[i];
    SCOPED_TRACE("step " + std::to_string(i));
    switch (s.what) {
      case op::get: EXPECT_EQ(bits.get(s.count), s.want); break;
      case op::peek: EXPECT_EQ(bits.peek(s.count), s.want); break;
      case op::consume: bits.consume(s.count); break;
      case op::restart: bits.restart(); break;
    }
    EXPECT_EQ(bits.overrun(), s.overrun);
  }
}

const std::uint64_t all = UINT64_MAX;
constexpr auto msb = bit_order::msb_first;
constexpr auto lsb = bit_order::lsb_first;

const bit_case cases[] = {
    {"msb: a byte's high bits come first", msb, {0xA5}, all, 64, {{op::get, 4, 0xA, false}, {op::get, 4, 0x5, false}}},
    {"lsb: a byte's low bits come first", lsb, {0xA5}, all, 64, {{op::get, 4, 0x5, false}, {op::get, 4, 0xA, false}}},
    {"msb: 12-bit codes across bytes, high nibble first",
     msb,
     {0xAB, 0xCD, 0xEF},
     all,
     64,
     {{op::get, 12, 0xABC, false}, {op::get, 12, 0xDEF, false}}},
    {"lsb: 9-bit codes across bytes",
     lsb,
     {0xFF, 0x01, 0x54, 0x05},
     all,
     64,
     {{op::get, 9, 0x1FF, false}, {op::get, 9, 0x000, false}, {op::get, 9, 0x155, false}, {op::get, 5, 0, false}}},
    {"msb: 16 bits from bytes read one at a time",
     msb,
     {0x12, 0x34, 0x56},
     all,
     1,
     {{op::get, 16, 0x1234, false}, {op::get, 8, 0x56, false}}},
    {"lsb: 16 bits from bytes read one at a time",
     lsb,
     {0x12, 0x34, 0x56},
     all,
     1,
     {{op::get, 16, 0x3412, false}, {op::get, 8, 0x56, false}}},
    {"msb: 0 bits read nothing", msb, {0x80}, all, 64, {{op::get, 0, 0, false}, {op::get, 1, 1, false}}},
    {"lsb: 0 bits read nothing", lsb, {0x01}, all, 64, {{op::get, 0, 0, false}, {op::get, 1, 1, false}}},
    {"msb: a look past the end is no overrun; zeros come after the data",
     msb,
     {0xA5},
     all,
     64,
     {{op::peek, 16, 0xA500, false}, {op::consume, 8, 0, false}, {op::peek, 16, 0, false}, {op::get, 1, 0, true}}},
    {"lsb: a look past the end is no overrun; zeros come after the data",
     lsb,
     {0xA5},
     all,
     64,
     {{op::peek, 16, 0x00A5, false}, {op::consume, 8, 0, false}, {op::get, 1, 0, true}}},
    {"msb: a code that ends with the data is whole",
     msb,
     {0xFF, 0xFE},
     all,
     64,
     {{op::get, 15, 0x7FFF, false}, {op::get, 1, 0, false}, {op::get, 1, 0, true}}},
    {"lsb: a code cut short by the end overruns",
     lsb,
     {0xFF},
     all,
     64,
     {{op::get, 3, 7, false}, {op::get, 9, 0x1F, true}}},
    {"msb: an overrun stays, and only zeros follow",
     msb,
     {0xFF},
     all,
     64,
     {{op::get, 12, 0xFF0, true}, {op::get, 16, 0, true}, {op::get, 16, 0, true}}},
    {"msb: the member's size ends its data, not the archive's",
     msb,
     {0xFF, 0xFF},
     1,
     64,
     {{op::get, 8, 0xFF, false}, {op::get, 8, 0, true}}},
    {"lsb: an empty member overruns at its first bit", lsb, {0xFF}, 0, 64, {{op::get, 1, 0, true}}},
    {"lsb: a restart drops the held bits and the overrun",
     lsb,
     {0xFF, 0x0F},
     all,
     64,
     {{op::get, 4, 0xF, false},
      {op::restart, 0, 0, false},
      {op::get, 8, 0x0F, false},
      {op::get, 1, 0, true},
      {op::restart, 0, 0, false},
      {op::get, 1, 0, true}}},
};

TEST(BitStream, CaseTable) {
  for (const bit_case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.order == msb) {
      run_case<msb>(c);
    } else {
      run_case<lsb>(c);
    }
  }
}

TEST(BitStream, TheStopForm) {
  const bytes data = {0xA5};
  memory_input source(data);
  archive_input input(source);
  member_source member(input, data.size());
  msb_bit_stream<member_source> bits(member);
  unsigned value = 0;
  EXPECT_TRUE(bits.get(5, value));
  EXPECT_EQ(value, 0x14U);
  EXPECT_FALSE(bits.get(4, value));  // three bits are left
  EXPECT_FALSE(bits.get(1, value));
}

// Codes of every width from 1 to 16, packed by a plain bit-by-bit writer,
// come back whole over more bytes than the archive buffer holds, whatever
// the size of the source's reads.
struct packed {
  bytes data;
  std::vector<unsigned> widths;
  std::vector<unsigned> values;
};

packed pack(bit_order order, std::size_t min_size) {
  packed out;
  std::uint32_t state = 12345;
  std::uint8_t byte = 0;
  unsigned filled = 0;
  while (out.data.size() < min_size) {
    state = state * 1103515245U + 12345U;
    const unsigned width = 1 + (state >> 16) % bit_stream<msb, member_source>::max_bits;
    const unsigned value = (state >> 8) & ((1U << width) - 1U);
    out.widths.push_back(width);
    out.values.push_back(value);
    for (unsigned i = 0; i < width; ++i) {
      const unsigned bit = order == msb ? (value >> (width - 1 - i)) & 1U : (value >> i) & 1U;
      if (order == msb) {
        byte = static_cast<std::uint8_t>(byte | bit << (7 - filled));
      } else {
        byte = static_cast<std::uint8_t>(byte | bit << filled);
      }
      if (++filled == 8) {
        out.data.push_back(byte);
        byte = 0;
        filled = 0;
      }
    }
  }
  if (filled != 0) out.data.push_back(byte);
  return out;
}

template <bit_order Order>
void read_back(const packed& p, std::size_t chunk) {
  memory_input source(p.data, chunk);
  archive_input input(source);
  member_source member(input, p.data.size());
  bit_stream<Order, member_source> bits(member);
  for (std::size_t i = 0; i < p.values.size(); ++i) {
    ASSERT_EQ(bits.get(p.widths[i]), p.values[i]) << "code " << i;
    ASSERT_FALSE(bits.overrun()) << "code " << i;
  }
  // What is left of the last byte is padding the writer added, then the end.
  bits.get(8);
  EXPECT_TRUE(bits.overrun());
  EXPECT_FALSE(member.truncated());
}

TEST(BitStream, CodesComeBackAcrossBufferRefillsAndShortReads) {
  for (const bit_order order : {msb, lsb}) {
    const packed p = pack(order, archive_input::buffer_size + 1000);
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{4093}, std::size_t{65536}}) {
      SCOPED_TRACE(std::string(order == msb ? "msb" : "lsb") + ", reads of " + std::to_string(chunk));
      if (order == msb) {
        read_back<msb>(p, chunk);
      } else {
        read_back<lsb>(p, chunk);
      }
    }
  }
}

}  // namespace
}  // namespace krondell::test
