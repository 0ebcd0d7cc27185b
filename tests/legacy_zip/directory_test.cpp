// The directory reader: self-extractors, caps, and archives whose records
// disagree with the file.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <random>

#include "test_support.h"

namespace krondell::test {
namespace {

zip_status read_dir(const bytes& archive, std::vector<zip_entry_info>& entries,
                    std::size_t cap = 100) {
  memory_random_access_input in(archive.data(), archive.size());
  return read_zip_directory(in, cap, entries);
}

void put16(bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void put32(bytes& b, std::size_t at, std::uint32_t v) {
  put16(b, at, static_cast<std::uint16_t>(v));
  put16(b, at + 2, static_cast<std::uint16_t>(v >> 16));
}

TEST(LegacyZipDirectory, RandomBytesAreNotAZip) {
  std::mt19937 rng(20240611);
  for (const std::size_t size : {0, 1, 21, 22, 100, 5000, 70000}) {
    SCOPED_TRACE(size);
    bytes data(size);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    std::vector<zip_entry_info> entries;
    EXPECT_EQ(read_dir(data, entries), zip_status::not_zip);
    EXPECT_TRUE(entries.empty());
  }
}

TEST(LegacyZipDirectory, SelfExtractorsShiftedOrNot) {
  struct sfx_case {
    const char* file;
    std::uint64_t zip_start;
  };
  // SYNSFXU keeps the ZIP's own offsets, so its directory is found by shift.
  const sfx_case cases[] = {{"SYNSFXA.EXE", 0x70}, {"SYNSFXU.EXE", 0x70}, {"SYNSFXP.EXE", 0x80}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto archive = read_host_bytes(copied_fixture(c.file));
    ASSERT_TRUE(archive.has_value());
    std::vector<zip_entry_info> entries;
    ASSERT_EQ(read_dir(*archive, entries), zip_status::ok);
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries[0].name, "FIRST.TXT");
    EXPECT_EQ(entries[0].local_header_offset, c.zip_start);
    bytes out;
    EXPECT_EQ(decode_entry(*archive, entries[0], out), decode_status::ok);
  }
}

TEST(LegacyZipDirectory, EntryCapIsEnforced) {
  const auto archive = read_host_bytes(copied_fixture("sc_Zip.deflate64.zip"));
  ASSERT_TRUE(archive.has_value());
  std::vector<zip_entry_info> entries;
  ASSERT_EQ(read_dir(*archive, entries, 6), zip_status::ok);
  EXPECT_EQ(entries.size(), 6U);
  EXPECT_EQ(read_dir(*archive, entries, 5), zip_status::too_many_entries);
  EXPECT_TRUE(entries.empty());
}

TEST(LegacyZipDirectory, ReadsThroughStdioFile) {
  const std::string path = copied_fixture("cc_SHRUNK.ZIP");
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
  ASSERT_TRUE(f);
  file_random_access_input in(f.get());
  std::vector<zip_entry_info> entries;
  ASSERT_EQ(read_zip_directory(in, 10, entries), zip_status::ok);
  ASSERT_EQ(entries.size(), 2U);
  zip_entry_stream stream;
  ASSERT_EQ(open_zip_entry(in, entries[1], stream), zip_status::ok);
  memory_output out;
  EXPECT_EQ(decode_legacy_entry(entries[1].method, entries[1].flags, entries[1].crc32,
                                entries[1].uncompressed_size, stream, out),
            decode_status::ok);
  EXPECT_EQ(out.data.size(), 81U);
}

TEST(LegacyZipDirectory, CommentAndEmptyArchive) {
  auto archive = read_host_bytes(copied_fixture("zip2_shrink.zip"));
  ASSERT_TRUE(archive.has_value());
  const std::string comment = "Uploaded to the board PK\x01\x02 with a comment";
  put16(*archive, archive->size() - 2, static_cast<std::uint16_t>(comment.size()));
  archive->insert(archive->end(), comment.begin(), comment.end());
  std::vector<zip_entry_info> entries;
  EXPECT_EQ(read_dir(*archive, entries), zip_status::ok);
  EXPECT_EQ(entries.size(), 1U);

  bytes empty(22, 0);
  put32(empty, 0, 0x06054b50);
  EXPECT_EQ(read_dir(empty, entries), zip_status::ok);
  EXPECT_TRUE(entries.empty());
}

// zip2_shrink.zip: one entry, local header at 0, directory at 748 (55
// bytes), end record at 803.
constexpr std::size_t central = 748;
constexpr std::size_t end_record = 803;

struct damage_case {
  const char* what;
  std::size_t at;
  std::uint32_t value;
  int width;  // 2 or 4 bytes; 0 = cut the file to `at` bytes
  zip_status read_status;
  zip_status open_status;  // when the directory reads
};

TEST(LegacyZipDirectory, InconsistentRecordsAreRefused) {
  const auto original = read_host_bytes(copied_fixture("zip2_shrink.zip"));
  ASSERT_TRUE(original.has_value());
  ASSERT_EQ(original->size(), 825U);
  const damage_case cases[] = {
      {"intact", 0, 0, 0, zip_status::ok, zip_status::ok},
      {"more entries than fit", end_record + 8, 0x00090009, 4, zip_status::corrupt,
       zip_status::ok},
      {"directory offset outside the file", end_record + 16, 0x7fff0000, 4, zip_status::corrupt,
       zip_status::ok},
      {"directory larger than the file", end_record + 12, 0x10000, 4, zip_status::corrupt,
       zip_status::ok},
      {"second disk", end_record + 4, 1, 2, zip_status::unsupported, zip_status::ok},
      {"comment past the end", end_record + 20, 5, 2, zip_status::not_zip, zip_status::ok},
      {"end record cut off", end_record + 10, 0, 0, zip_status::not_zip, zip_status::ok},
      {"central signature", central, 0x02014b51, 4, zip_status::corrupt, zip_status::ok},
      {"name past the directory", central + 28, 200, 2, zip_status::corrupt, zip_status::ok},
      {"local offset outside the file", central + 42, 0x7ffffff0, 4, zip_status::corrupt,
       zip_status::ok},
      {"compressed size past the directory", central + 20, 0x7fffffff, 4, zip_status::corrupt,
       zip_status::ok},
      {"ZIP64 size mark with no ZIP64 extra", central + 24, 0xffffffff, 4, zip_status::corrupt, zip_status::ok},
      {"local signature", 0, 0x04034b51, 4, zip_status::ok, zip_status::corrupt},
      {"local extra runs past the end", 28, 0xffff, 2, zip_status::ok, zip_status::corrupt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bytes damaged = *original;
    if (c.width == 0 && c.at != 0) damaged.resize(c.at);
    if (c.width == 2) put16(damaged, c.at, static_cast<std::uint16_t>(c.value));
    if (c.width == 4) put32(damaged, c.at, c.value);
    std::vector<zip_entry_info> entries;
    ASSERT_EQ(read_dir(damaged, entries), c.read_status);
    if (c.read_status != zip_status::ok) continue;
    memory_random_access_input in(damaged.data(), damaged.size());
    zip_entry_stream stream;
    EXPECT_EQ(open_zip_entry(in, entries.at(0), stream), c.open_status);
  }
}

TEST(LegacyZipDirectory, EntryStreamEndsAtCompressedSize) {
  const auto archive = read_host_bytes(copied_fixture("zip2_shrink.zip"));
  ASSERT_TRUE(archive.has_value());
  std::vector<zip_entry_info> entries;
  ASSERT_EQ(read_dir(*archive, entries), zip_status::ok);
  const auto packed = compressed_bytes(*archive, entries[0]);
  ASSERT_TRUE(packed.has_value());
  EXPECT_EQ(packed->size(), entries[0].compressed_size);
  // Local header 30 bytes plus the 9-byte name, no extra field.
  EXPECT_TRUE(std::equal(packed->begin(), packed->end(), archive->begin() + 39));
}

}  // namespace
}  // namespace krondell::test
