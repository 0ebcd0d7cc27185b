// Header walking and hand-made entries: what the reader does with the odd
// shapes an upload can take.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "test_support.h"

namespace krondell::test {
namespace {

bytes text(const std::string& s) { return bytes(s.begin(), s.end()); }

TEST(ArcCrc16, MatchesTheArcCheckValue) {
  const bytes data = text("123456789");
  EXPECT_EQ(arc_crc16(0, data.data(), data.size()), 0xBB3D);
  // Piecewise updates give the same value.
  const std::uint16_t half = arc_crc16(0, data.data(), 4);
  EXPECT_EQ(arc_crc16(half, data.data() + 4, data.size() - 4), 0xBB3D);
}

struct header_case {
  const char* what;
  bytes archive;
  arc_header_status first;
};

TEST(ArcReader, HeaderShapes) {
  const bytes one_entry = arc_builder().add(2, "A.TXT", text("hi"), text("hi")).build();
  bytes cut_header = one_entry;
  cut_header.resize(20);
  const header_case cases[] = {
      {"empty input", {}, arc_header_status::not_arc},
      {"no mark", text("PK\x03\x04 not an arc"), arc_header_status::not_arc},
      {"mark only", {0x1A}, arc_header_status::truncated},
      {"end mark only", {0x1A, 0x00}, arc_header_status::end},
      {"header cut short", cut_header, arc_header_status::truncated},
      {"entry without end mark", one_entry, arc_header_status::entry},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    memory_input in(c.archive);
    arc_reader reader(in);
    arc_entry entry{};
    EXPECT_EQ(reader.next(entry), c.first);
  }
}

TEST(ArcReader, MissingEndMarkIsTruncated) {
  const auto result =
      read_archive(arc_builder().add(2, "A.TXT", text("hi"), text("hi")).build());
  ASSERT_EQ(result.members.size(), 1U);
  EXPECT_EQ(result.members[0].status, decode_status::ok);
  EXPECT_EQ(result.final_status, arc_header_status::truncated);
}

TEST(ArcReader, RandomBytesAreNotArc) {
  std::mt19937 rng(4711);
  for (int round = 0; round < 50; ++round) {
    bytes data(1 + rng() % 4000);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    if (data[0] == 0x1A) data[0] = 0;
    EXPECT_EQ(read_archive(data).final_status, arc_header_status::not_arc);
  }
}

TEST(ArcReader, FinalStatusRepeats) {
  const bytes archive = {0x1A, 0x00, 0x1A, 0x02};
  memory_input in(archive);
  arc_reader reader(in);
  arc_entry entry{};
  memory_output out;
  EXPECT_EQ(reader.next(entry), arc_header_status::end);
  EXPECT_EQ(reader.next(entry), arc_header_status::end);
  EXPECT_EQ(reader.extract(entry, out), decode_status::corrupt);
}

TEST(ArcReader, NameIsAlwaysTerminated) {
  // Thirteen name bytes and no NUL; bytes outside ASCII are kept.
  const auto result = read_archive(arc_builder()
                                       .add(2, "ABCDEFGHIJKLM", text("x"), text("x"))
                                       .add(2, "\x81\xFE\x01.\xE4", text("y"), text("y"))
                                       .end()
                                       .build());
  ASSERT_EQ(result.members.size(), 2U);
  EXPECT_EQ(result.members[0].name, "ABCDEFGHIJKL");
  EXPECT_EQ(result.members[1].name, "\x81\xFE\x01.\xE4");
  EXPECT_EQ(result.final_status, arc_header_status::end);
}

TEST(ArcReader, MethodOneHasTheShortHeader) {
  const auto result = read_archive(arc_builder()
                                       .add(1, "OLD.TXT", text("old style"), text("old style"))
                                       .add(2, "NEW.TXT", text("new"), text("new"))
                                       .end()
                                       .build());
  ASSERT_EQ(result.members.size(), 2U);
  EXPECT_EQ(result.members[0].status, decode_status::ok);
  EXPECT_EQ(result.members[0].content, text("old style"));
  EXPECT_EQ(result.members[1].status, decode_status::ok);
  EXPECT_EQ(result.final_status, arc_header_status::end);
}

TEST(ArcReader, UnsupportedMethodsAreSkippedBySize) {
  for (int method : {12, 20, 30, 0x7F, 0xFF}) {
    SCOPED_TRACE(method);
    const auto result = read_archive(arc_builder()
                                         .add(method, "PAK.DAT", bytes(300, 0x1A), bytes(500, 0))
                                         .add(2, "NEXT.TXT", text("next"), text("next"))
                                         .end()
                                         .build());
    ASSERT_EQ(result.members.size(), 2U);
    EXPECT_EQ(result.members[0].status, decode_status::unsupported);
    EXPECT_EQ(result.members[1].status, decode_status::ok);
    EXPECT_EQ(result.members[1].content, text("next"));
    EXPECT_EQ(result.final_status, arc_header_status::end);
  }
}

TEST(ArcReader, GarbageBetweenEntriesIsSkippedAndReported) {
  const auto result = read_archive(arc_builder()
                                       .add(2, "A.TXT", text("first"), text("first"))
                                       .raw(bytes(1000, 0x55))
                                       .add(2, "B.TXT", text("second"), text("second"))
                                       .end()
                                       .build());
  ASSERT_EQ(result.members.size(), 2U);
  EXPECT_EQ(result.members[1].status, decode_status::ok);
  EXPECT_EQ(result.members[1].content, text("second"));
  EXPECT_TRUE(result.damaged);
  EXPECT_EQ(result.final_status, arc_header_status::end);
}

TEST(ArcReader, ResyncSearchIsBounded) {
  const auto result = read_archive(arc_builder()
                                       .add(2, "A.TXT", text("first"), text("first"))
                                       .raw(bytes(arc_max_resync_bytes + 10, 0x55))
                                       .add(2, "B.TXT", text("second"), text("second"))
                                       .end()
                                       .build());
  EXPECT_EQ(result.members.size(), 1U);
  EXPECT_TRUE(result.damaged);
  EXPECT_EQ(result.final_status, arc_header_status::corrupt);
}

TEST(ArcReader, NextPassesOverEntriesNotExtracted) {
  const bytes archive = arc_builder()
                            .add(2, "A.TXT", bytes(70000, 'a'), bytes(70000, 'a'))
                            .add(2, "B.TXT", text("bee"), text("bee"))
                            .end()
                            .build();
  memory_input in(archive, 1000);
  arc_reader reader(in);
  arc_entry entry{};
  ASSERT_EQ(reader.next(entry), arc_header_status::entry);
  ASSERT_EQ(reader.next(entry), arc_header_status::entry);
  EXPECT_STREQ(entry.name, "B.TXT");
  EXPECT_EQ(reader.skip(entry), decode_status::ok);
  EXPECT_EQ(reader.skip(entry), decode_status::corrupt);  // nothing left to skip
  EXPECT_EQ(reader.next(entry), arc_header_status::end);
}

// ---------------------------------------------------------------- packed

struct content_case {
  const char* what;
  int method;
  bytes data;
  bytes declared;  // the content the header's CRC and size describe
  decode_status expected;
};

void check_cases(const content_case* begin, const content_case* end) {
  for (const content_case* c = begin; c != end; ++c) {
    SCOPED_TRACE(c->what);
    const auto result = read_archive(arc_builder().add(c->method, "T", c->data, c->declared).end().build());
    ASSERT_EQ(result.members.size(), 1U);
    EXPECT_EQ(result.members[0].status, c->expected) << to_string(result.members[0].status);
    if (c->expected == decode_status::ok) {
      EXPECT_EQ(result.members[0].content, c->declared);
    }
    EXPECT_LE(result.members[0].content.size(), c->declared.size());
    EXPECT_EQ(result.final_status, arc_header_status::end);
  }
}

TEST(ArcPacked, RunLengthCases) {
  const content_case cases[] = {
      {"run", 3, {'A', 0x90, 5}, bytes(5, 'A'), decode_status::ok},
      {"literal marker", 3, {0x90, 0}, {0x90}, decode_status::ok},
      {"literal marker does not become the run byte", 3, {'A', 0x90, 0, 0x90, 3}, {'A', 0x90, 'A', 'A'},
       decode_status::ok},
      {"count one adds nothing", 3, {'A', 0x90, 1, 'B'}, {'A', 'B'}, decode_status::ok},
      {"run before any byte repeats zero", 3, {0x90, 3}, {0, 0}, decode_status::ok},
      {"marker as last byte", 3, {'A', 0x90}, {'A'}, decode_status::ok},
      {"run longer than declared", 3, {'A', 0x90, 200}, bytes(100, 'A'), decode_status::corrupt},
      {"data shorter than declared", 3, {'A', 0x90, 50}, bytes(100, 'A'), decode_status::corrupt},
      {"stored longer than declared", 2, bytes(10, 'x'), bytes(9, 'x'), decode_status::corrupt},
      {"stored shorter than declared", 2, bytes(9, 'x'), bytes(10, 'x'), decode_status::corrupt},
      {"stored, wrong content", 2, text("abc"), text("abd"), decode_status::bad_crc},
  };
  check_cases(std::begin(cases), std::end(cases));
}

// ---------------------------------------------------------------- squeezed

bytes squeezed(int count, std::initializer_list<int> children, const bytes& bits) {
  bytes out;
  out.push_back(static_cast<std::uint8_t>(count));
  out.push_back(static_cast<std::uint8_t>(count >> 8));
  for (int child : children) {
    out.push_back(static_cast<std::uint8_t>(child));
    out.push_back(static_cast<std::uint8_t>(child >> 8));
  }
  out.insert(out.end(), bits.begin(), bits.end());
  return out;
}

TEST(ArcSqueezed, TreeCases) {
  // Tree: bit 0 -> 'A'; bit 1 -> node 1: bit 0 -> 'B', bit 1 -> end.
  // Bits are taken low first: 0x32 holds 0 10 0 11 (A B A end); 0x88 holds
  // 0 0 0 10 0 0 and the first bit of the end code.
  const std::initializer_list<int> tree = {-('A' + 1), 1, -('B' + 1), -257};
  const content_case cases[] = {
      {"simple tree", 4, squeezed(2, tree, {0x32}), text("ABA"), decode_status::ok},
      {"stops inside the end code", 4, squeezed(2, tree, {0x88}), text("AAABAA"), decode_status::ok},
      {"end code before the declared size", 4, squeezed(2, tree, {0x32}), text("ABAB"), decode_status::corrupt},
      {"empty tree", 4, squeezed(0, {}, {0xFF}), {}, decode_status::ok},
      {"node count over 256", 4, squeezed(257, {}, bytes(257 * 4, 0xFF)), text("A"), decode_status::corrupt},
      {"negative node count", 4, squeezed(-1, {}, {}), text("A"), decode_status::corrupt},
      {"link past the table", 4, squeezed(2, {-('A' + 1), 2, -('B' + 1), -257}, {0xFF}), text("A"),
       decode_status::corrupt},
      {"table cut short", 4, squeezed(3, {-('A' + 1), 1}, {}), text("A"), decode_status::corrupt},
  };
  check_cases(std::begin(cases), std::end(cases));
}

// ------------------------------------------------------------ LZW methods

// A clear code ends its group of eight codes; the rest is padding.
bytes after_clear(std::vector<unsigned> before, const std::vector<unsigned>& after) {
  before.resize(8, 0);
  bytes out = pack_codes(before, 9);
  const bytes rest = pack_codes(after, 9);
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

bytes with_bits_byte(bytes data) {
  data.insert(data.begin(), 12);
  return data;
}

TEST(ArcLzw, DynamicCodeCases) {
  // 'A', 'B', 257 ("AB"), 259 (the entry being made: "AB" + 'A').
  const bytes good = pack_codes({'A', 'B', 257, 259}, 9);
  const content_case cases[] = {
      {"squashed", 9, good, text("ABABABA"), decode_status::ok},
      {"crunched", 8, with_bits_byte(good), text("ABABABA"), decode_status::ok},
      {"crunched, other width", 8, [&] { bytes d = good; d.insert(d.begin(), 13); return d; }(),
       text("ABABABA"), decode_status::corrupt},
      {"code past the next entry", 9, pack_codes({'A', 'B', 300}, 9), text("AB"), decode_status::corrupt},
      {"first code not a byte", 9, pack_codes({257}, 9), text("A"), decode_status::corrupt},
      {"clear then a string code", 9, after_clear({'A', 256}, {258}), text("AA"), decode_status::corrupt},
      {"clear then a byte", 9, after_clear({'A', 256}, {'B', 257}), text("ABBB"), decode_status::ok},
      {"more output than declared", 9, good, text("ABABAB"), decode_status::corrupt},
  };
  check_cases(std::begin(cases), std::end(cases));
}

// Each 12-bit first code either names one of the 256 single-byte strings
// ARC's first crunch places by hashing, or is undefined. (Under method 7's
// run-length stage 0x90 alone decodes to nothing, so it is not counted.)
TEST(ArcLzw, StaticTableHoldsExactlyTheByteValues) {
  for (auto [method, expected] : {std::pair{5, 256}, std::pair{7, 255}}) {
    SCOPED_TRACE(method);
    int defined = 0;
    bool seen[256] = {};
    for (unsigned code = 0; code < 4096; ++code) {
      const bytes data = {static_cast<std::uint8_t>(code >> 4), static_cast<std::uint8_t>(code << 4)};
      const auto result = read_archive(arc_builder().add(method, "T", data, {}, 1).end().build());
      ASSERT_EQ(result.members.size(), 1U);
      const decode_status status = result.members[0].status;
      if (status == decode_status::corrupt) continue;
      ASSERT_TRUE(status == decode_status::ok || status == decode_status::bad_crc) << to_string(status);
      ASSERT_EQ(result.members[0].content.size(), 1U);
      ++defined;
      EXPECT_FALSE(seen[result.members[0].content[0]]);
      seen[result.members[0].content[0]] = true;
    }
    EXPECT_EQ(defined, expected);
  }
}

TEST(ArcLzw, StaticUndefinedCodeIsCorrupt) {
  // Find a defined first code, then follow it with an undefined one.
  for (unsigned first = 0; first < 4096; ++first) {
    const bytes one = {static_cast<std::uint8_t>(first >> 4), static_cast<std::uint8_t>(first << 4)};
    if (read_archive(arc_builder().add(5, "T", one, {}, 1).end().build()).members[0].status ==
        decode_status::corrupt) {
      continue;
    }
    int corrupt = 0;
    for (unsigned second = 0; second < 4096; second += 7) {
      const bytes two = {static_cast<std::uint8_t>(first >> 4),
                         static_cast<std::uint8_t>((first << 4) | (second >> 8)),
                         static_cast<std::uint8_t>(second)};
      const auto result = read_archive(arc_builder().add(5, "T", two, {}, 4096).end().build());
      EXPECT_NE(result.members[0].status, decode_status::ok);
      if (result.members[0].status == decode_status::corrupt) ++corrupt;
    }
    EXPECT_GT(corrupt, 0);
    return;
  }
  FAIL() << "no defined first code";
}

// Codes of single bytes stay valid however full the table gets: a long
// stream of them fills all 4096 slots and must still decode.
TEST(ArcLzw, StaticTableFillsUp) {
  std::vector<std::pair<unsigned, std::uint8_t>> literals;
  for (unsigned code = 0; code < 4096; ++code) {
    const bytes one = {static_cast<std::uint8_t>(code >> 4), static_cast<std::uint8_t>(code << 4)};
    const auto result = read_archive(arc_builder().add(5, "T", one, {}, 1).end().build());
    if (result.members[0].content.size() == 1) literals.emplace_back(code, result.members[0].content[0]);
  }
  ASSERT_EQ(literals.size(), 256U);
  std::mt19937 rng(99);
  bytes data;
  bytes content;
  for (int i = 0; i < 6000; i += 2) {
    const auto& a = literals[rng() % 256];
    const auto& b = literals[rng() % 256];
    data.push_back(static_cast<std::uint8_t>(a.first >> 4));
    data.push_back(static_cast<std::uint8_t>(a.first << 4 | b.first >> 8));
    data.push_back(static_cast<std::uint8_t>(b.first));
    content.push_back(a.second);
    content.push_back(b.second);
  }
  const auto result = read_archive(arc_builder().add(5, "T", data, content).end().build());
  ASSERT_EQ(result.members.size(), 1U);
  EXPECT_EQ(result.members[0].status, decode_status::ok) << to_string(result.members[0].status);
}

// Random bytes as the data of every method: a clean end, whatever it is.
TEST(ArcRandomData, EveryMethodEndsCleanly) {
  std::mt19937 rng(31337);
  for (int method = 1; method <= 9; ++method) {
    SCOPED_TRACE(method);
    for (int round = 0; round < 40; ++round) {
      bytes data(1 + rng() % 6000);
      for (auto& b : data) b = static_cast<std::uint8_t>(rng());
      if (method == 8) data[0] = 12;
      if (method == 4) {
        data[0] = static_cast<std::uint8_t>(rng() % 257);
        data[1] = data[0] == 0 ? 1 : 0;
      }
      const auto result = read_archive(arc_builder().add(method, "T", data, bytes(100000, 0)).end().build());
      ASSERT_EQ(result.members.size(), 1U);
      EXPECT_NE(result.members[0].status, decode_status::ok);
      EXPECT_LE(result.members[0].content.size(), 100000U);
      EXPECT_EQ(result.final_status, arc_header_status::end);
    }
  }
}

}  // namespace
}  // namespace krondell::test
