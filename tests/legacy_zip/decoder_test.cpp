// Hand-made streams for the cases the fixtures do not reach: LZW corner
// cases, reduce and implode window edges, Deflate64's long codes.
#include <gtest/gtest.h>

#include "test_support.h"

namespace krondell::test {
namespace {

std::string as_text(const bytes& b) { return std::string(b.begin(), b.end()); }

bytes shrink_codes(const std::vector<std::uint32_t>& codes) {
  bit_writer w;
  unsigned width = 9;
  bool control = false;
  for (std::uint32_t c : codes) {
    w.put(c, width);
    // The width grows right after the 256,1 pair is written.
    if (control && c == 1) ++width;
    control = !control && c == 256;
  }
  return w.finish();
}

struct shrink_case {
  const char* what;
  std::vector<std::uint32_t> codes;
  std::uint64_t size;
  decode_status status;
  const char* text;
};

TEST(LegacyZipDecoders, UnshrinkCornerCases) {
  const shrink_case cases[] = {
      {"plain literals", {'a', 'b', 'c'}, 3, decode_status::ok, "abc"},
      {"code defined by the step before", {'a', 'b', 257}, 4, decode_status::ok, "abab"},
      {"code used as it is defined", {'a', 257}, 3, decode_status::ok, "aaa"},
      {"partial clear frees leaf codes", {'a', 'b', 256, 2, 257}, 4, decode_status::ok, "abbb"},
      {"wider codes after 256,1", {'a', 256, 1, 'b', 257}, 4, decode_status::ok, "abab"},
      {"undefined code", {'a', 300}, 4, decode_status::corrupt, ""},
      {"freed code that is not next", {'a', 'b', 'c', 256, 2, 258}, 6, decode_status::corrupt, ""},
      {"first code not a literal", {257}, 2, decode_status::corrupt, ""},
      {"unknown control", {'a', 256, 3, 'b'}, 2, decode_status::corrupt, ""},
      {"code size past 13", {'a', 256, 1, 256, 1, 256, 1, 256, 1, 256, 1}, 2,
       decode_status::corrupt, ""},
      {"input ends early", {'a', 'b'}, 5, decode_status::truncated, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const bytes packed = shrink_codes(c.codes);
    memory_input in(packed);
    memory_output out;
    ASSERT_EQ(unshrink(in, c.size, out), c.status);
    if (c.status == decode_status::ok) {
      EXPECT_EQ(as_text(out.data), c.text);
    }
  }
}

// Follower sets all empty, so each intermediate byte is 8 raw bits.
bytes reduce_stream(const std::vector<std::uint8_t>& intermediate) {
  bit_writer w;
  for (int i = 0; i < 256; ++i) w.put(0, 6);
  for (std::uint8_t b : intermediate) w.put(b, 8);
  return w.finish();
}

TEST(LegacyZipDecoders, UnreduceMatchesAndEdges) {
  struct reduce_case {
    const char* what;
    int factor;
    std::vector<std::uint8_t> intermediate;
    std::string text;
  };
  const reduce_case cases[] = {
      // factor 1: 7 length bits; V=1 is length 4, W=1 distance 2.
      {"match", 1, {'a', 'b', 0x90, 0x01, 0x01}, "ababab"},
      {"escaped DLE", 2, {'a', 0x90, 0x00, 'b'}, "a\x90" "b"},
      // factor 4: 4 length bits, V's high nibble is the distance's high byte.
      {"factor 4 match", 4, {'x', 'y', 'z', 0x90, 0x03, 0x02}, "xyzxyzxyz"},
      {"distance from the high bits", 4, {'a', 0x90, 0x10, 0x00}, std::string("a\0\0\0", 4)},
      {"extra length byte", 4, {'q', 0x90, 0x0f, 0x01, 0x00}, std::string(20, 'q')},
      // Before the start the window reads as zeros, as PKZIP writes it.
      {"before the start", 1, {'a', 0x90, 0x01, 0xff}, std::string("a\0\0\0\0", 5)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const bytes packed = reduce_stream(c.intermediate);
    memory_input in(packed);
    memory_output out;
    ASSERT_EQ(unreduce(in, c.factor, c.text.size(), out), decode_status::ok);
    EXPECT_EQ(as_text(out.data), c.text);
  }
}

TEST(LegacyZipDecoders, UnreduceRejectsBadFollowerData) {
  {
    SCOPED_TRACE("set larger than 32");
    bit_writer w;
    w.put(33, 6);
    const bytes packed = w.finish();
    memory_input in(packed);
    memory_output out;
    EXPECT_EQ(unreduce(in, 1, 4, out), decode_status::corrupt);
  }
  {
    SCOPED_TRACE("index past the set");
    bit_writer w;
    for (int i = 255; i > 0; --i) w.put(0, 6);
    w.put(3, 6);  // set of byte 0, read last: 3 followers, 2 index bits
    for (std::uint8_t b : {'a', 'b', 'c'}) w.put(b, 8);
    w.put(0, 1);  // follower, not literal
    w.put(3, 2);
    const bytes packed = w.finish();
    memory_input in(packed);
    memory_output out;
    EXPECT_EQ(unreduce(in, 1, 4, out), decode_status::corrupt);
  }
  const bytes empty;
  memory_input in(empty);
  memory_output out;
  EXPECT_EQ(unreduce(in, 5, 4, out), decode_status::unsupported);
}

// Two 64-symbol trees of 6-bit codes (4 bytes of 16 x 6 bits each): the
// code of symbol s is then s itself, sent complemented.
bit_writer implode_header() {
  bit_writer w;
  for (int tree = 0; tree < 2; ++tree) {
    w.put(3, 8);
    for (int i = 0; i < 4; ++i) w.put(0xf5, 8);
  }
  return w;
}

void implode_literal(bit_writer& w, std::uint8_t b) {
  w.put(1, 1);
  w.put(b, 8);
}

// 4 KiB dictionary: 6 low distance bits, then the coded high bits.
void implode_match(bit_writer& w, unsigned distance, unsigned length_code) {
  w.put(0, 1);
  w.put((distance - 1) & 0x3f, 6);
  w.put_code(~((distance - 1) >> 6) & 0x3f, 6);
  w.put_code(~length_code & 0x3f, 6);
}

TEST(LegacyZipDecoders, ExplodeTwoTreeStream) {
  bit_writer w = implode_header();
  implode_literal(w, 'a');
  implode_literal(w, 'b');
  implode_match(w, 2, 2);  // minimum match 2 without a literal tree: length 4
  implode_match(w, 64 * 3 + 5, 0);  // before the start: zeros
  implode_match(w, 1, 63);          // 63 takes an extra byte: 2 + 63 + 10
  w.put(10, 8);
  const bytes packed = w.finish();
  std::string expect = "ababab";
  expect += std::string(2, '\0');
  expect += std::string(75, '\0');
  memory_input in(packed);
  memory_output out;
  ASSERT_EQ(explode(in, 0, expect.size(), out), decode_status::ok);
  EXPECT_EQ(as_text(out.data), expect);
}

TEST(LegacyZipDecoders, ExplodeRejectsBadTrees) {
  struct tree_case {
    const char* what;
    std::vector<std::uint8_t> tree;  // first byte: count - 1
  };
  const tree_case cases[] = {
      {"oversubscribed", {3, 0xf0, 0xf0, 0xf0, 0xf0}},       // 64 one-bit codes
      {"incomplete", {3, 0xf6, 0xf6, 0xf6, 0xf6}},           // 64 seven-bit codes
      {"too many lengths", {4, 0xf5, 0xf5, 0xf5, 0xf5, 0x05}},
      {"too few lengths", {2, 0xf5, 0xf5, 0xf5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bit_writer w;
    for (std::uint8_t b : c.tree) w.put(b, 8);
    w.put(3, 8);
    for (int i = 0; i < 4; ++i) w.put(0xf5, 8);
    for (int i = 0; i < 8; ++i) w.put(0, 8);
    const bytes packed = w.finish();
    memory_input in(packed);
    memory_output out;
    EXPECT_EQ(explode(in, 0, 4, out), decode_status::corrupt);
  }
}

// Fixed-code deflate symbols.
void fixed_symbol(bit_writer& w, unsigned s) {
  if (s < 144) w.put_code(0x30 + s, 8);
  else if (s < 256) w.put_code(0x190 + (s - 144), 9);
  else if (s < 280) w.put_code(s - 256, 7);
  else w.put_code(0xc0 + (s - 280), 8);
}

void fixed_distance(bit_writer& w, unsigned code, std::uint32_t extra, unsigned extra_bits) {
  w.put_code(code, 5);
  w.put(extra, extra_bits);
}

void copy_back(bytes& out, std::size_t distance, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) out.push_back(out[out.size() - distance]);
}

TEST(LegacyZipDecoders, Inflate64LongLengthAndDistanceCodes) {
  bit_writer w;
  w.put(1, 1);  // last block
  w.put(1, 2);  // fixed codes
  bytes expect;
  for (unsigned i = 0; i < 256; ++i) {
    fixed_symbol(w, i);
    expect.push_back(static_cast<std::uint8_t>(i));
  }
  fixed_symbol(w, 285);  // 3 + 16 extra bits
  w.put(65535, 16);
  fixed_distance(w, 15, 63, 6);  // 193 + 63 = 256
  copy_back(expect, 256, 65538);
  fixed_symbol(w, 285);
  w.put(0, 16);
  fixed_distance(w, 31, 1000, 14);  // 49153 + 1000
  copy_back(expect, 50153, 3);
  fixed_symbol(w, 257);
  fixed_distance(w, 30, 5, 14);  // 32769 + 5
  copy_back(expect, 32774, 3);
  fixed_symbol(w, 256);
  const bytes packed = w.finish();

  memory_input in(packed);
  memory_output out;
  ASSERT_EQ(inflate64(in, expect.size(), out), decode_status::ok);
  EXPECT_TRUE(out.data == expect);
}

TEST(LegacyZipDecoders, Inflate64Errors) {
  struct inflate_case {
    const char* what;
    bytes packed;
    std::uint64_t size;
    decode_status status;
  };
  bit_writer before_start;
  before_start.put(1, 1);
  before_start.put(1, 2);
  fixed_symbol(before_start, 'a');
  fixed_symbol(before_start, 257);
  fixed_distance(before_start, 1, 0, 0);  // distance 2 after one byte
  fixed_symbol(before_start, 256);

  bit_writer bad_type;
  bad_type.put(1, 1);
  bad_type.put(3, 2);

  bit_writer bad_stored;
  bad_stored.put(1, 1);
  bad_stored.put(0, 2);
  bad_stored.put(0, 5);  // to the byte boundary
  bad_stored.put(3, 16);
  bad_stored.put(3, 16);  // not the complement

  bit_writer stored;
  stored.put(1, 1);
  stored.put(0, 2);
  stored.put(0, 5);
  stored.put(3, 16);
  stored.put(0xfffc, 16);
  for (std::uint8_t b : {'x', 'y', 'z'}) stored.put(b, 8);

  bit_writer early_end;
  early_end.put(1, 1);
  early_end.put(1, 2);
  fixed_symbol(early_end, 'a');
  fixed_symbol(early_end, 256);

  bit_writer bad_length;
  bad_length.put(1, 1);
  bad_length.put(1, 2);
  fixed_symbol(bad_length, 'a');
  fixed_symbol(bad_length, 286);

  const inflate_case cases[] = {
      {"distance before the start", before_start.finish(), 4, decode_status::corrupt},
      {"block type 3", bad_type.finish(), 4, decode_status::corrupt},
      {"stored length check", bad_stored.finish(), 3, decode_status::corrupt},
      {"stored block", stored.finish(), 3, decode_status::ok},
      {"stream ends before the size", early_end.finish(), 4, decode_status::corrupt},
      {"length symbol 286", bad_length.finish(), 4, decode_status::corrupt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    memory_input in(c.packed);
    memory_output out;
    EXPECT_EQ(inflate64(in, c.size, out), c.status);
  }
}

}  // namespace
}  // namespace krondell::test
