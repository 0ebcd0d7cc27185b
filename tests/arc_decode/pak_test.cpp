// PAK's crushed (10) and distilled (11) members: small hand-made streams
// that show each rule of the code, malformed tables and trees, and the real
// PAK archives cut, forged and altered.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "test_support.h"

namespace krondell::test {
namespace {

namespace fs = std::filesystem;

bytes text(const std::string& s) { return bytes(s.begin(), s.end()); }

// Bits packed low bit first, as both methods read them.
class bit_writer {
public:
  bit_writer& put(unsigned value, unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
      if (held_ == 0) out_.push_back(0);
      if ((value >> i) & 1U) out_.back() = static_cast<std::uint8_t>(out_.back() | 1U << held_);
      held_ = (held_ + 1) % 8;
    }
    return *this;
  }
  // A prefix code, its first bit first.
  bit_writer& code(const std::string& bits) {
    for (char b : bits) put(b == '1' ? 1U : 0U, 1);
    return *this;
  }
  bytes done() const { return out_; }

private:
  bytes out_;
  unsigned held_ = 0;
};

member_result decode_one(int method, const bytes& data, const bytes& content) {
  const archive_result result = read_archive(arc_builder().add(method, "PAK.TXT", data, content).end().build());
  EXPECT_EQ(result.members.size(), 1U);
  EXPECT_EQ(result.final_status, arc_header_status::end);
  return result.members.empty() ? member_result{} : result.members[0];
}

// ------------------------------------------------------------- crushed

// Literals carry a 0 flag and 8 bits; strings a 1 flag and a code of the
// current width (code - 256), which starts at 1 bit and grows as the table
// fills. Output then goes through the 0x90 run stage.
void crush_literal(bit_writer& w, unsigned c) { w.put(0, 1).put(c, 8); }
void crush_string(bit_writer& w, unsigned code, unsigned width) { w.put(1, 1).put(code - 256, width); }

TEST(PakCrushed, HandMadeStreamGrowsRepeatsAndRuns) {
  bit_writer w;
  crush_literal(w, 'A');
  crush_literal(w, 'B');      // makes 257 "AB"
  crush_string(w, 257, 1);    // "AB", makes 258 "BA"; width becomes 2
  crush_string(w, 259, 2);    // the entry being made: "AB" + "A"
  crush_literal(w, 'X');      // width becomes 3
  crush_literal(w, 0x90);     // a run: X five times in all
  crush_literal(w, 5);
  crush_string(w, 256, 3);    // end
  const bytes content = text("ABABABAXXXXX");
  const member_result member = decode_one(10, w.done(), content);
  EXPECT_EQ(member.status, decode_status::ok) << to_string(member.status);
  EXPECT_EQ(member.content, content);
}

// Past 7935 new strings the table is full and entries are recycled; the
// width stays at 13 bits.
TEST(PakCrushed, LiteralsStillDecodeOnceTheTableIsFull) {
  std::mt19937 rng(99);
  bytes content;
  bit_writer w;
  for (int i = 0; i < 9000; ++i) {
    auto c = static_cast<std::uint8_t>(rng() % 0x80);  // no run marks
    content.push_back(c);
    crush_literal(w, c);
  }
  crush_string(w, 256, 13);
  const member_result member = decode_one(10, w.done(), content);
  EXPECT_EQ(member.status, decode_status::ok) << to_string(member.status);
  EXPECT_EQ(member.content, content);
}

TEST(PakCrushed, CodesOutsideTheTableAreMalformed) {
  struct row {
    const char* what;
    bytes data;
  };
  bit_writer starts_with_string;
  crush_string(starts_with_string, 257, 1);
  bit_writer past_table;  // after five symbols 261 entries exist; 263 does not
  crush_literal(past_table, 'A');
  crush_literal(past_table, 'B');
  crush_string(past_table, 257, 1);
  crush_string(past_table, 259, 2);
  crush_literal(past_table, 'X');
  crush_string(past_table, 263, 3);
  const row rows[] = {{"a string before any byte", starts_with_string.done()},
                      {"a code past the table", past_table.done()}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(decode_one(10, r.data, bytes(50, 'A')).status, decode_status::corrupt);
  }
}

// Writes any valid crushed stream, keeping only the counters that decide
// the shape of each code: table size, width and the mix of recent symbols.
class crush_stream {
public:
  void literal(unsigned c) {
    if (flag_bits_) {
      crush_literal(w_, c);
    } else {
      w_.put(c ^ 0xFFU, width_);
    }
    advance(false);
  }
  void string(unsigned code) {
    if (flag_bits_) {
      crush_string(w_, code, width_);
    } else {
      w_.put(code, width_);
    }
    advance(true);
  }
  // The highest string code that is valid now and fits the code width; 0
  // when there is none.
  unsigned highest_string() const {
    if (first_) return 0;
    const unsigned fits = flag_bits_ ? 255 + (1U << width_) : (1U << width_) - 1;
    const unsigned highest = std::min(fits, count_ < 8192 ? count_ : 8191U);
    return highest >= 257 ? highest : 0;
  }
  bytes end() {
    string(256);
    return w_.done();
  }

private:
  void advance(bool is_string) {
    if (recent_[at_]) --strings_;
    recent_[at_] = is_string;
    if (is_string) ++strings_;
    at_ = (at_ + 1) % 500;
    if ((strings_ < 375) != flag_bits_) {
      flag_bits_ = !flag_bits_;
      bump_ = (1 << width_) - (flag_bits_ ? 0 : 256);
    }
    if (first_) {
      first_ = false;
    } else if (count_ < 8192) {
      ++count_;
    }
    if (width_ < 13 && static_cast<int>(count_) - 257 >= bump_) {
      ++width_;
      bump_ = (1 << width_) - (flag_bits_ ? 0 : 256);
    }
  }

  bit_writer w_;
  unsigned count_ = 257;
  unsigned width_ = 1;
  int bump_ = 2;
  bool flag_bits_ = true;
  bool first_ = true;
  std::array<bool, 500> recent_{};
  unsigned at_ = 0;
  unsigned strings_ = 0;
};

// Random codes in phases of mostly strings and mostly literals: the codes
// change shape both ways, and the table fills and is recycled. Bytes stay
// below 0x80 so the run stage passes them through. unar 1.10.1 decodes
// this stream to the same 84,166 bytes (its CRC check passing).
TEST(PakCrushed, RandomStreamMatchesASecondReader) {
  std::mt19937 rng(2024);
  crush_stream stream;
  const double string_share[] = {0.95, 0.1, 0.9, 0.3, 0.97};
  for (unsigned i = 0; i < 20000; ++i) {
    const unsigned highest = stream.highest_string();
    std::uniform_real_distribution<double> coin(0, 1);
    if (highest != 0 && coin(rng) < string_share[(i / 4000) % 5]) {
      stream.string(257 + static_cast<unsigned>(rng() % (highest - 256)));
    } else {
      stream.literal(static_cast<unsigned>(rng() % 0x80));
    }
  }
  const bytes data = stream.end();
  // A first pass with room to spare gives the content, to check and to
  // build the header the second pass must accept.
  const archive_result sized = read_archive(arc_builder().add(10, "RANDOM", data, {}, 1U << 20).end().build());
  ASSERT_EQ(sized.members.size(), 1U);
  const bytes& content = sized.members[0].content;
  EXPECT_EQ(content.size(), 84166U);
  EXPECT_EQ(sha256_hex(content), "7fdc28798a2393dc6f40ad216d59cda67344e65f78ad6bcc149720c177e3fe58");
  const member_result checked = decode_one(10, data, content);
  EXPECT_EQ(checked.status, decode_status::ok) << to_string(checked.status);
  EXPECT_EQ(checked.content, content);
}

// ------------------------------------------------------------ distilled

// A four-symbol tree: 'a' 00, 'b' 01, end 10, match of 3 11. Pairs at 0
// and 2, root at 4; leaves are symbol + node count.
bit_writer small_tree() {
  bit_writer w;
  w.put(6, 16).put(9, 8);
  for (unsigned node : {97U + 6, 98U + 6, 256U + 6, 257U + 6, 0U, 2U}) w.put(node, 9);
  return w;
}

TEST(PakDistilled, HandMadeStreamCopiesAndReachesBeforeTheStart) {
  bit_writer w = small_tree();
  w.code("00").code("01");           // "ab"
  w.code("11").code("0100");         // 3 bytes from 2 back (offset code 1, no low bits yet)
  w.code("11").code("0011").put(1, 1);  // 3 bytes from 8 back: (3 << 1 | 1) + 1, before the start
  w.code("10");                      // end
  const bytes content = text("ababa   ");
  const member_result member = decode_one(11, w.done(), content);
  EXPECT_EQ(member.status, decode_status::ok) << to_string(member.status);
  EXPECT_EQ(member.content, content);
}

TEST(PakDistilled, MalformedTreesAreRefused) {
  struct row {
    const char* what;
    unsigned count;
    unsigned width;
    std::vector<unsigned> nodes;
  };
  const row rows[] = {
      {"no nodes", 0, 9, {}},
      {"one node", 1, 9, {262}},
      {"odd count", 5, 9, {103, 104, 262, 263, 0}},
      {"more nodes than 315 symbols need", 630, 10, std::vector<unsigned>(630, 700)},
      {"width 0", 6, 0, {}},
      {"width 17", 6, 17, {103, 104, 262, 263, 0, 2}},
      {"a pair that holds itself", 2, 9, {0, 0}},
      {"a loop through two pairs", 4, 9, {2, 2, 0, 0}},
      {"a child at the odd last node", 4, 9, {3, 3, 3, 3}},
      {"a symbol past the alphabet", 2, 10, {2 + 315, 2 + 900}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    bit_writer w;
    w.put(r.count, 16).put(r.width, 8);
    for (unsigned node : r.nodes) w.put(node, r.width);
    w.put(0xFFFF, 16).put(0xFFFF, 16);  // bits enough to walk any path
    EXPECT_EQ(decode_one(11, w.done(), bytes(10, 'a')).status, decode_status::corrupt);
  }
}

// Data that stops inside the header or a code leaves the entry short; one
// that loses only the end code still holds every byte.
TEST(PakDistilled, DataCutShortIsNeverClean) {
  bit_writer w = small_tree();
  w.code("00").code("01").code("11").code("0100").code("10");
  const bytes whole = w.done();
  const bytes content = text("ababa");
  ASSERT_EQ(decode_one(11, whole, content).status, decode_status::ok);
  const auto cut = [&whole](std::size_t keep) { return bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(keep)); };
  for (std::size_t keep = 0; keep + 1 < whole.size(); ++keep) {
    SCOPED_TRACE("kept " + std::to_string(keep));
    EXPECT_EQ(decode_one(11, cut(keep), content).status, decode_status::corrupt);
  }
  const member_result no_end = decode_one(11, cut(whole.size() - 1), content);
  EXPECT_EQ(no_end.status, decode_status::ok);
  EXPECT_EQ(no_end.content, content);
}

// -------------------------------------------------- the real PAK archives

struct pak_sample {
  const char* file;
  int method;
};
const pak_sample samples[] = {{"pak/ur_license_crushed.pak", 10}, {"pak/ur_license.pak", 11}};

constexpr std::size_t header_size = 29;  // mark, method, name, sizes, date, time, CRC
constexpr std::size_t name_at = 2;
constexpr std::size_t packed_size_at = 15;
constexpr std::size_t crc_at = 23;
constexpr std::size_t size_at = 25;

void set32(bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t get32(const bytes& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | b[at + 3] << 24);
}

class PakSamples : public ::testing::Test {
protected:
  void SetUp() override {
    // The tests index into the samples' bytes.
    for (const auto& sample : samples) ASSERT_TRUE(fs::exists(fixture_path(sample.file))) << sample.file;
  }
  static bytes load(const pak_sample& sample) {
    return read_host_bytes(fixture_path(sample.file).string()).value_or(bytes{});
  }
};

TEST_F(PakSamples, EveryCutEndsCleanly) {
  for (const auto& sample : samples) {
    SCOPED_TRACE(sample.file);
    const bytes full = load(sample);
    ASSERT_GT(full.size(), header_size);
    // Every header field, then through the data.
    const std::size_t data_end = header_size + get32(full, packed_size_at);
    for (std::size_t cut = 1; cut < data_end; cut += cut < header_size + 8 ? 1 : 37) {
      SCOPED_TRACE("cut at " + std::to_string(cut));
      const archive_result part = read_archive(bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut)));
      EXPECT_EQ(part.final_status, arc_header_status::truncated) << to_string(part.final_status);
      for (const auto& member : part.members) {
        EXPECT_EQ(member.status, decode_status::truncated) << to_string(member.status);
      }
    }
  }
}

// Sizes are believed only as far as the data bears them out: the reader
// allocates nothing by them, and a size that disagrees is never clean.
TEST_F(PakSamples, ForgedHeadersAreNeverClean) {
  struct row {
    const char* what;
    std::size_t field;
    std::int64_t change;  // added to the field
    decode_status expect;
  };
  const row rows[] = {
      {"size one more", size_at, 1, decode_status::corrupt},
      {"size one less", size_at, -1, decode_status::corrupt},
      {"size 4 GiB", size_at, 0xFFFFFFFFLL, decode_status::corrupt},
      {"packed size past the end", packed_size_at, 100000, decode_status::truncated},
      {"packed size cut by half", packed_size_at, -2000, decode_status::corrupt},
      {"CRC off by one", crc_at, 1, decode_status::bad_crc},
  };
  for (const auto& sample : samples) {
    const bytes full = load(sample);
    for (const auto& r : rows) {
      SCOPED_TRACE(std::string(sample.file) + ": " + r.what);
      bytes forged = full;
      if (r.field == crc_at) {
        forged[crc_at] = static_cast<std::uint8_t>(forged[crc_at] + r.change);
      } else if (r.change == 0xFFFFFFFFLL) {
        set32(forged, r.field, 0xFFFFFFFFU);
      } else {
        set32(forged, r.field, static_cast<std::uint32_t>(get32(forged, r.field) + r.change));
      }
      const archive_result result = read_archive(forged);
      ASSERT_FALSE(result.members.empty());
      EXPECT_EQ(result.members[0].status, r.expect) << to_string(result.members[0].status);
      EXPECT_LE(result.members[0].content.size(), get32(full, size_at) + 1);
    }
  }
}

// The reader hands on the stored name bytes as they are; making them safe
// is the destination's job.
TEST_F(PakSamples, StoredNamesAreReportedAsStored) {
  const std::string names[] = {"..\\..\\AUTO", "C:COMMAND", "A/../B.EXE", std::string("\x01\x1b[2J\x7f", 6)};
  for (const auto& sample : samples) {
    const bytes full = load(sample);
    for (const auto& name : names) {
      SCOPED_TRACE(std::string(sample.file) + ": " + name);
      bytes renamed = full;
      std::memset(&renamed[name_at], 0, 13);
      std::memcpy(&renamed[name_at], name.data(), name.size());
      const archive_result result = read_archive(renamed);
      ASSERT_EQ(result.members.size(), 1U);
      EXPECT_EQ(result.members[0].name, name);
      EXPECT_EQ(result.members[0].status, decode_status::ok);
    }
  }
}

TEST_F(PakSamples, RefusingOutputStops) {
  for (const auto& sample : samples) {
    SCOPED_TRACE(sample.file);
    const bytes archive = load(sample);
    for (std::size_t limit : {std::size_t{0}, std::size_t{1}, std::size_t{5000}}) {
      memory_input in(archive);
      arc_reader reader(in);
      arc_entry entry{};
      ASSERT_EQ(reader.next(entry), arc_header_status::entry);
      memory_output out(limit);
      EXPECT_EQ(reader.extract(entry, out), decode_status::stopped);
      EXPECT_EQ(out.data.size(), limit);
      EXPECT_EQ(reader.next(entry), arc_header_status::end);
    }
  }
}

// Altered compressed bytes: never a crash or a hang (run this under the
// sanitizers), and never a clean result with other content.
TEST_F(PakSamples, AlteredDataEndsCleanly) {
  std::mt19937 rng(4321);
  for (const auto& sample : samples) {
    SCOPED_TRACE(sample.file);
    const bytes full = load(sample);
    const archive_result whole = read_archive(full);
    ASSERT_EQ(whole.members.size(), 1U);
    const std::uint32_t packed = get32(full, packed_size_at);
    for (int round = 0; round < 300; ++round) {
      bytes altered = full;
      const int changes = 1 + static_cast<int>(rng() % 3);
      for (int i = 0; i < changes; ++i) {
        altered[header_size + rng() % packed] = static_cast<std::uint8_t>(rng());
      }
      const archive_result result = read_archive(altered);
      ASSERT_EQ(result.members.size(), 1U);
      if (result.members[0].status == decode_status::ok) {
        EXPECT_EQ(result.members[0].content, whole.members[0].content);
      }
      EXPECT_LE(result.members[0].content.size(), whole.members[0].content.size());
    }
  }
}

}  // namespace
}  // namespace krondell::test
