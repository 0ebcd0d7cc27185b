// The RAR header walk: encrypted members and headers in real archives, and
// hand-made headers that lie about their sizes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "rar_scan.h"
#include "support/fixtures.h"
#include "support/host_files.h"

namespace krondell {
namespace {

rar_scan_result scan_bytes(const std::vector<std::uint8_t>& bytes) {
  memory_source source(bytes.data(), bytes.size());
  return scan_rar_headers(source);
}

void put(std::vector<std::uint8_t>& out, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// A RAR 4 marker, main header, one file block and its packed bytes.
std::vector<std::uint8_t> rar4_with_file(unsigned flags, std::uint32_t pack_size, std::size_t data_kept,
                                         bool headers_encrypted = false) {
  std::vector<std::uint8_t> out = {'R', 'a', 'r', '!', 0x1a, 0x07, 0x00};
  put(out, 0, 2);
  out.push_back(0x73);
  put(out, headers_encrypted ? 0x0080 : 0, 2);
  put(out, 13, 2);
  put(out, 0, 6);
  const std::string name = "SECRET.TXT";
  put(out, 0, 2);
  out.push_back(0x74);
  put(out, 0x8000 | flags, 2);
  put(out, 32 + name.size(), 2);
  put(out, pack_size, 4);
  put(out, pack_size, 4);
  out.push_back(0);     // host
  put(out, 0, 4);       // CRC
  put(out, 0, 4);       // time
  out.push_back(29);    // version
  out.push_back(0x30);  // stored
  put(out, name.size(), 2);
  put(out, 0x20, 4);
  out.insert(out.end(), name.begin(), name.end());
  out.insert(out.end(), data_kept, 'x');
  return out;
}

TEST(RarScan, HandMadeRar4) {
  struct row {
    const char* what;
    unsigned flags;
    std::uint32_t pack_size;
    std::size_t kept;
    bool headers_encrypted;
    bool encrypted, damaged, want_headers_encrypted;
    std::size_t members;
  };
  const row rows[] = {
      {"plain member", 0, 5, 5, false, false, false, false, 1},
      {"encrypted member", 0x0004, 5, 5, false, true, false, false, 1},
      {"packed size past the end", 0, 0xfffffff0, 5, false, false, true, false, 1},
      {"encrypted headers", 0, 5, 5, true, false, false, true, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    const rar_scan_result result = scan_bytes(rar4_with_file(r.flags, r.pack_size, r.kept, r.headers_encrypted));
    EXPECT_TRUE(result.rar);
    EXPECT_EQ(result.version, 4);
    EXPECT_EQ(result.damaged, r.damaged);
    EXPECT_EQ(result.headers_encrypted, r.want_headers_encrypted);
    ASSERT_EQ(result.members.size(), r.members);
    if (r.members != 0) {
      EXPECT_EQ(result.members[0].name, "SECRET.TXT");
      EXPECT_EQ(result.members[0].encrypted, r.encrypted);
    }
  }
}

// A cut inside any block is damage (a cut between blocks, after the
// signature or the main header, is only a shorter archive).
TEST(RarScan, EveryCutInsideABlockIsDamage) {
  const auto whole = rar4_with_file(0, 5, 5);
  constexpr std::size_t after_main_header = 20;
  for (std::size_t keep = 8; keep < whole.size(); ++keep) {
    if (keep == after_main_header) continue;
    SCOPED_TRACE(keep);
    const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(keep));
    EXPECT_TRUE(scan_bytes(cut).damaged);
  }
}

TEST(RarScan, Rar5HeaderSizesOutOfBounds) {
  struct row {
    const char* what;
    std::vector<std::uint8_t> after_signature;
  };
  const row rows[] = {
      {"header size over 2 MiB", {0, 0, 0, 0, 0xff, 0xff, 0xff, 0x01, 2, 0}},
      {"header size past the end", {0, 0, 0, 0, 0x40, 2, 0}},
      {"endless number", {0, 0, 0, 0, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80}},
      {"data size past the end", {0, 0, 0, 0, 4, 2, 2, 0xff, 0x7f}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    std::vector<std::uint8_t> bytes = {'R', 'a', 'r', '!', 0x1a, 0x07, 0x01, 0x00};
    bytes.insert(bytes.end(), r.after_signature.begin(), r.after_signature.end());
    const rar_scan_result result = scan_bytes(bytes);
    EXPECT_TRUE(result.rar);
    EXPECT_TRUE(result.damaged);
  }
}

TEST(RarScan, CollectionArchives) {
  struct row {
    const char* archive;
    bool headers_encrypted;
    std::vector<bool> encrypted;  // by member, in order
  };
  const row rows[] = {
      {"rar/la_rar5_encrypted.rar", false, {false, true, false, true}},
      {"rar/la_rar_encryption_partially.rar", false, {true, false}},
      {"rar/la_rar_encryption_header.rar", true, {}},
      {"rar/la_rar5_encrypted_filenames.rar", true, {}},
      {"rar/la_rar4_encrypted.rar", false, {false, true, false, true}},
      {"rar/la_rar5_stored.rar", false, {false}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.archive);
    const auto bytes = test::read_host_bytes(test::fixture_path(r.archive).string());
    ASSERT_TRUE(bytes.has_value());
    const rar_scan_result result = scan_bytes(*bytes);
    EXPECT_FALSE(result.damaged);
    EXPECT_EQ(result.headers_encrypted, r.headers_encrypted);
    std::vector<bool> encrypted;
    for (const auto& member : result.members) encrypted.push_back(member.encrypted);
    EXPECT_EQ(encrypted, r.encrypted);
  }
}

}  // namespace
}  // namespace krondell
