// Damaged input never crashes, hangs or reads as good; a refusing output
// stops the decoder; no decoder writes past the size it is given.
#include <gtest/gtest.h>

#include "test_support.h"

namespace krondell::test {
namespace {

struct method_case {
  const char* archive;
  int method;
};

// One entry per method and variant: implode with both dictionaries and
// tree counts, every reduce factor.
constexpr method_case method_cases[] = {
    {"zip2_shrink.zip", 1},
    {"sc_Zip.reduce1.zip", 2},
    {"sc_Zip.reduce2.zip", 3},
    {"sc_Zip.reduce3.zip", 4},
    {"zip2_reduce.zip", 5},
    {"cc_imploding-4Kdict-2trees.zip", 6},
    {"cc_imploding-8Kdict-3trees.zip", 6},
    {"zip2_implode.zip", 6},
    {"cc_lorem-ipsum-deflate64.zip", 9},
};

struct loaded_entry {
  zip_entry_info info;
  bytes packed;
};

std::optional<loaded_entry> load_entry(const method_case& c) {
  const auto archive = read_host_bytes(copied_fixture(c.archive));
  if (!archive) return std::nullopt;
  memory_random_access_input in(archive->data(), archive->size());
  std::vector<zip_entry_info> entries;
  if (read_zip_directory(in, 100, entries) != zip_status::ok) return std::nullopt;
  for (const auto& e : entries) {
    if (e.method != c.method) continue;
    auto packed = compressed_bytes(*archive, e);
    if (!packed) return std::nullopt;
    return loaded_entry{e, std::move(*packed)};
  }
  return std::nullopt;
}

decode_status decode(const zip_entry_info& e, const bytes& packed, memory_output& out) {
  memory_input in(packed);
  return decode_legacy_entry(e.method, e.flags, e.crc32, e.uncompressed_size, in, out);
}

TEST(LegacyZipDamage, CutStreamIsTruncatedOrCorrupt) {
  for (const auto& c : method_cases) {
    SCOPED_TRACE(c.archive);
    const auto entry = load_entry(c);
    ASSERT_TRUE(entry.has_value());
    const std::size_t len = entry->packed.size();
    // Every cut for small streams, about 200 spread cuts for large ones.
    const std::size_t step = std::max<std::size_t>(1, len / 200);
    for (std::size_t cut = 0; cut < len; cut += step) {
      SCOPED_TRACE(cut);
      const bytes head(entry->packed.begin(), entry->packed.begin() + static_cast<long>(cut));
      memory_output out;
      const decode_status st = decode(entry->info, head, out);
      EXPECT_TRUE(st == decode_status::truncated || st == decode_status::corrupt)
          << static_cast<int>(st);
      EXPECT_LE(out.data.size(), entry->info.uncompressed_size);
    }
    memory_output out;
    const bytes most(entry->packed.begin(), entry->packed.end() - 1);
    const decode_status st = decode(entry->info, most, out);
    EXPECT_TRUE(st == decode_status::truncated || st == decode_status::corrupt);
  }
}

// A flip can also lengthen codes so that the input runs out first.
TEST(LegacyZipDamage, FlippedByteIsNeverAccepted) {
  for (const auto& c : method_cases) {
    SCOPED_TRACE(c.archive);
    const auto entry = load_entry(c);
    ASSERT_TRUE(entry.has_value());
    const std::size_t len = entry->packed.size();
    for (const std::size_t at : {len / 3, len / 2, (2 * len) / 3}) {
      SCOPED_TRACE(at);
      bytes damaged = entry->packed;
      damaged[at] ^= 0x10;
      memory_output out;
      const decode_status st = decode(entry->info, damaged, out);
      EXPECT_TRUE(st == decode_status::bad_crc || st == decode_status::corrupt ||
                  st == decode_status::truncated)
          << static_cast<int>(st);
    }
  }
}

TEST(LegacyZipDamage, RefusingOutputGivesStopped) {
  for (const auto& c : method_cases) {
    SCOPED_TRACE(c.archive);
    const auto entry = load_entry(c);
    ASSERT_TRUE(entry.has_value());
    const std::size_t limit = static_cast<std::size_t>(entry->info.uncompressed_size / 2);
    memory_output out(limit);
    EXPECT_EQ(decode(entry->info, entry->packed, out), decode_status::stopped);
    EXPECT_LE(out.data.size(), limit);
  }
}

// Asked for fewer bytes than the stream holds, a decoder writes exactly
// that many: the prefix of the real content. Deflate64 has an end code, so
// there the surplus is reported as corrupt, still with nothing extra written.
TEST(LegacyZipDamage, DecoderStopsAtGivenSize) {
  for (const auto& c : method_cases) {
    SCOPED_TRACE(c.archive);
    const auto entry = load_entry(c);
    ASSERT_TRUE(entry.has_value());
    memory_output full;
    ASSERT_EQ(decode(entry->info, entry->packed, full), decode_status::ok);
    const std::uint64_t shorter = entry->info.uncompressed_size - 7;
    memory_input in(entry->packed);
    memory_output out;
    decode_status st = decode_status::unsupported;
    switch (c.method) {
      case 1: st = unshrink(in, shorter, out); break;
      case 6: st = explode(in, entry->info.flags, shorter, out); break;
      case 9: st = inflate64(in, shorter, out); break;
      default: st = unreduce(in, c.method - 1, shorter, out); break;
    }
    if (c.method == 9) {
      EXPECT_EQ(st, decode_status::corrupt);
      ASSERT_LE(out.data.size(), shorter);
    } else {
      EXPECT_EQ(st, decode_status::ok);
      ASSERT_EQ(out.data.size(), shorter);
    }
    EXPECT_TRUE(std::equal(out.data.begin(), out.data.end(), full.data.begin()));
  }
}

TEST(LegacyZipDamage, WrongCrcIsReported) {
  const auto entry = load_entry(method_cases[0]);
  ASSERT_TRUE(entry.has_value());
  zip_entry_info info = entry->info;
  info.crc32 ^= 1U;
  memory_output out;
  EXPECT_EQ(decode(info, entry->packed, out), decode_status::bad_crc);
}

TEST(LegacyZipDamage, EncryptedAndUnknownMethodsAreUnsupported) {
  const bytes nothing;
  memory_input in(nothing);
  memory_output out;
  EXPECT_EQ(decode_legacy_entry(6, 0x0001, 0, 10, in, out), decode_status::unsupported);
  EXPECT_EQ(decode_legacy_entry(8, 0, 0, 10, in, out), decode_status::unsupported);
  EXPECT_EQ(decode_legacy_entry(7, 0, 0, 10, in, out), decode_status::unsupported);
  EXPECT_FALSE(is_legacy_method(0));
  EXPECT_FALSE(is_legacy_method(8));
  EXPECT_TRUE(is_legacy_method(9));
}

}  // namespace
}  // namespace krondell::test
