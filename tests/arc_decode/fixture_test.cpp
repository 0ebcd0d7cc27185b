// Real archives listed in a MANIFEST.tsv (archive, expect, member, method,
// method name, size, sha256): the copies kept in this repository, those
// only the shared collection has, and the archives made with Debian's arc
// (tests/fixtures/arc-made).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/manifest.h"
#include "test_support.h"

namespace krondell::test {
namespace {

namespace fs = std::filesystem;

// Rows grouped by archive path (relative to the manifest's folder).
manifest_by_archive load_manifest(const fs::path& file, const std::string& prefix) {
  return group_by_archive(rows_under(read_manifest(file), prefix));
}

const member_result* find_member(const archive_result& result, const std::string& name) {
  for (const auto& member : result.members) {
    if (member.name == name) return &member;
  }
  return nullptr;
}

void check_archive(const fs::path& path, const std::vector<manifest_row>& rows) {
  SCOPED_TRACE(path.string());
  const bytes archive = read_host_bytes(path.string()).value_or(bytes{});
  ASSERT_FALSE(archive.empty());
  // Odd read sizes make header and data straddle buffer refills.
  for (std::size_t chunk : {std::size_t{65536}, std::size_t{7}}) {
    SCOPED_TRACE("read chunk " + std::to_string(chunk));
    const archive_result result = read_archive(archive, chunk);
    bool all_ok = true;
    for (const auto& row : rows) all_ok = all_ok && row.expect == "ok";
    if (all_ok) {
      EXPECT_EQ(result.final_status, arc_header_status::end) << to_string(result.final_status);
      EXPECT_FALSE(result.damaged);
      EXPECT_EQ(result.members.size(), rows.size());
    }
    for (const auto& row : rows) {
      SCOPED_TRACE(row.member);
      const member_result* member = find_member(result, row.member);
      ASSERT_NE(member, nullptr);
      EXPECT_EQ(member->method, row.method_number());
      if (row.expect == "ok") {
        EXPECT_EQ(member->status, decode_status::ok) << to_string(member->status);
        EXPECT_EQ(member->content.size(), row.size);
        EXPECT_EQ(sha256_hex(member->content), row.sha256);
      } else {
        // Damaged or encrypted: anything but a clean result.
        EXPECT_NE(member->status, decode_status::ok);
      }
    }
  }
}

// Manifest paths are relative to `base`.
void check_manifest(const fs::path& manifest, const fs::path& base, const std::string& prefix) {
  const auto archives = load_manifest(manifest, prefix);
  ASSERT_FALSE(archives.empty()) << manifest;
  for (const auto& [name, rows] : archives) check_archive(base / name, rows);
}

const fs::path copied(KRONDELL_TEST_FIXTURES);

TEST(ArcFixtures, CopiedArchivesDecode) {
  check_manifest(copied / "arc/MANIFEST.tsv", copied, "arc/");
}

TEST(ArcFixtures, ArchivesMadeWithDebianArcDecode) {
  check_manifest(copied / "arc-made/MANIFEST.tsv", copied, "arc-made/");
}

// Manifest rows, each archive read where fixture_path finds it.
void check_rows(const std::vector<manifest_row>& rows) {
  const manifest_by_archive archives = group_by_archive(rows);
  ASSERT_FALSE(archives.empty());
  for (const auto& [name, members] : archives) check_archive(fixture_path(name), members);
}

TEST(ArcFixtures, CollectionArchivesDecode) {
  check_rows(rows_under(repository_manifest(archives_manifest), "arc/"));
}

// The GPL and LGPL ones, with the only real sample of methods 5, 6 and 7.
TEST(ArcFixturesFromShared, SharedOnlyArchivesDecode) {
  KRONDELL_NEED_SHARED_FIXTURES();
  check_rows(rows_under(shared_only_manifest(archives_manifest), "arc/"));
}

// PAK's archives: crunched, squashed, crushed and distilled copies of one
// text (the distilled one matches Deark, the crushed one unar).
TEST(ArcFixtures, CollectionPakArchivesDecode) {
  check_rows(rows_under(repository_manifest(formats_manifest), "pak/"));
}

TEST(ArcFixtures, WrongCrcIsReportedAsBadCrc) {
  const archive_result result =
      read_archive(read_host_bytes((copied / "arc/ur_wrongcrc16.arc").string()).value_or(bytes{}));
  ASSERT_EQ(result.members.size(), 1U);
  EXPECT_EQ(result.members[0].status, decode_status::bad_crc);
}

}  // namespace
}  // namespace krondell::test
