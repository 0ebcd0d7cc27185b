// The coders on hand-made bit streams: the shapes a packer seldom writes
// (single-code tables, matches that overlap their own output) and the ones
// no packer writes (matches before the first byte, incomplete codes, codes
// past the data).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "arj_test_support.h"

namespace krondell::test {
namespace {

/// Packs values most significant bit first, as both coders read them.
class bit_writer {
public:
  bit_writer& put(unsigned value, unsigned width) {
    for (unsigned bit = width; bit-- > 0;) {
      acc_ = static_cast<std::uint8_t>(acc_ << 1 | ((value >> bit) & 1U));
      if (++held_ == 8) {
        out_.push_back(acc_);
        acc_ = 0;
        held_ = 0;
      }
    }
    return *this;
  }
  bytes done() const {
    bytes out = out_;
    if (held_ != 0) out.push_back(static_cast<std::uint8_t>(acc_ << (8 - held_)));
    return out;
  }

private:
  bytes out_;
  std::uint8_t acc_ = 0;
  unsigned held_ = 0;
};

arj_member_result decode_one(std::uint8_t method, const bytes& data, const std::string& want) {
  arj_header_fields fields;
  fields.name = "CODED.BIN";
  fields.method = method;
  fields.compressed_size = static_cast<std::uint32_t>(data.size());
  fields.original_size = static_cast<std::uint32_t>(want.size());
  fields.crc32 = crc32_of(want);
  const arj_result result = read_arj(arj_builder().member(fields, data).end().build());
  EXPECT_EQ(result.final_status, arj_header_status::end);
  return result.members.empty() ? arj_member_result{} : result.members[0];
}

// A Huffman block whose three tables each hold a single code, which costs
// no bits: `blocksize` codes of `symbol`, positions all `position`.
bit_writer single_code_block(unsigned blocksize, unsigned symbol, unsigned position) {
  bit_writer bits;
  bits.put(blocksize, 16);
  bits.put(0, 5).put(0, 5);         // code-length codes: one code, 0
  bits.put(0, 9).put(symbol, 9);    // literals and lengths: one code
  bits.put(0, 5).put(position, 5);  // positions: one code
  return bits;
}

// Two codes of one bit each, 'Z' and the longest length, spelled out in
// the run-length form of the tables; every position is distance 0.
bit_writer literal_then_longest_match() {
  bit_writer bits;
  bits.put(2, 16);
  // Code-length codes 2 (a long run of zeros) and 3 (length 1), one bit each.
  bits.put(4, 5).put(0, 3).put(0, 3).put(1, 3).put(0, 2).put(1, 3);
  // 510 lengths: 90 zeros, 'Z' = 1, 418 zeros, code 509 = 1.
  bits.put(510, 9).put(0, 1).put(90 - 20, 9).put(1, 1).put(0, 1).put(418 - 20, 9).put(1, 1);
  bits.put(0, 5).put(0, 5);
  bits.put(0, 1).put(1, 1);  // 'Z', then a match of 256
  return bits;
}

TEST(ArjHuffman, HandMadeStreams) {
  struct Case {
    const char* what;
    bytes data;
    std::string want;
    decode_status status;
  };
  const Case cases[] = {
      {"a block of one literal code", single_code_block(40, 'A', 0).done(), std::string(40, 'A'), decode_status::ok},
      {"a literal then a match of 256 overlapping its own output", literal_then_longest_match().done(),
       std::string(257, 'Z'), decode_status::ok},
      {"more codes than the block holds, tables read past the data", single_code_block(3, 'A', 0).done(),
       std::string(4, 'A'), decode_status::corrupt},
      {"a match before the first byte", single_code_block(1, 256, 0).done(), "xyz", decode_status::corrupt},
      {"a literal code past the 510 symbols", single_code_block(1, 510, 0).done(), "A", decode_status::corrupt},
      {"a position code past the 17 classes", single_code_block(1, 'A', 17).done(), "A", decode_status::corrupt},
      {"code lengths that are not a complete code", bit_writer().put(1, 16).put(2, 5).put(1, 3).put(2, 3).done(), "A",
       decode_status::corrupt},
      {"more code lengths than symbols", bit_writer().put(1, 16).put(20, 5).done(), "A", decode_status::corrupt},
      {"no data at all", bytes{}, "A", decode_status::corrupt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const arj_member_result member = decode_one(1, c.data, c.want);
    EXPECT_EQ(member.status, c.status) << to_string(member.status);
    if (c.status == decode_status::ok) {
      EXPECT_EQ(std::string(member.content.begin(), member.content.end()), c.want);
    }
  }
}

// Fast-coder values: a length is unary-prefixed from 2^0 (up to 7 one
// bits), a position from 2^9 (up to 4 one bits).
bit_writer& literal(bit_writer& bits, char c) {
  return bits.put(0, 1).put(static_cast<unsigned char>(c), 8);
}

TEST(ArjFast, HandMadeStreams) {
  struct Case {
    const char* what;
    bytes data;
    std::string want;
    decode_status status;
  };
  bit_writer ab;
  literal(literal(ab, 'A'), 'B');
  const auto with_match = [&ab](unsigned distance) {
    bit_writer bits = ab;
    bits.put(0b10, 2).put(0, 1);      // length code 1: 3 bytes
    bits.put(0, 1).put(distance, 9);  // position below 512
    return bits.done();
  };
  bit_writer far = ab;
  far.put(0b10, 2).put(0, 1).put(0b10, 2).put(0, 10);  // position 512: before the first byte
  const Case cases[] = {
      {"two literals", ab.done(), "AB", decode_status::ok},
      {"a match overlapping its own output", with_match(1), "ABABA", decode_status::ok},
      {"a match of the byte just written", with_match(0), "ABBBB", decode_status::ok},
      {"a match before the first byte", with_match(2), "ABxxx", decode_status::corrupt},
      {"a far match before the first byte", far.done(), "ABxxx", decode_status::corrupt},
      {"a literal cut short", bit_writer().put(0, 1).put(0x41, 4).done(), "A", decode_status::corrupt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const arj_member_result member = decode_one(4, c.data, c.want);
    EXPECT_EQ(member.status, c.status) << to_string(member.status);
    if (c.status == decode_status::ok) {
      EXPECT_EQ(std::string(member.content.begin(), member.content.end()), c.want);
    }
  }
}

}  // namespace
}  // namespace krondell::test
