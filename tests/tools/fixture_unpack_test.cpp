// Every fixture archive through its tool: what is left in the destination
// must be exactly the manifest's good members (by content: names are
// flattened and may be renamed), and a bad member must never pass as clean.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tool_test_support.h"

namespace krondell::test {
namespace {

namespace fs = std::filesystem;

using manifest = manifest_by_archive;

manifest read_manifest_by_archive(const fs::path& file) { return group_by_archive(read_manifest(file)); }

bool is_arc(const fs::path& archive) {
  std::string extension = archive.extension().string();
  for (auto& ch : extension) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return extension == ".ARC";
}

// The project's copy when there is one, else the shared folder's file.
fs::path locate(const std::string& archive) {
  const fs::path local = fs::path(KRONDELL_TEST_FIXTURES) / archive;
  if (fs::exists(local)) return local;
  const fs::path copied_sfx = fs::path(KRONDELL_TEST_FIXTURES) / "zip-legacy" / fs::path(archive).filename();
  if (fs::exists(copied_sfx)) return copied_sfx;
  return fs::path(KRONDELL_SHARED_FIXTURES) / archive;
}

void check_archive(const fs::path& file, const std::vector<manifest_row>& rows) {
  SCOPED_TRACE(file.string());
  ASSERT_TRUE(fs::exists(file));
  std::vector<std::string> good;
  bool any_bad = false;
  for (const auto& row : rows) {
    if (row.expect == "ok") good.push_back(row.sha256);
    else any_bad = true;
  }
  temp_folder temp;
  const unpack_result result =
      unpack(is_arc(file) ? KRONDELL_PKXARC_EXE : KRONDELL_PKUNZIP_EXE, file, temp.path() / "OUT");
  EXPECT_EQ(result.left.clean, sorted(good));
  EXPECT_EQ(result.left.symlinks + result.left.folders, 0u);
  if (!any_bad) {
    EXPECT_EQ(result.code, 0);
    EXPECT_TRUE(result.left.evidence.empty());
    return;
  }
  EXPECT_NE(result.code, 0);
  // Evidence only beside something unpacked; nothing at all otherwise.
  EXPECT_EQ(result.left.evidence.empty(), good.empty());
  for (const auto& row : rows)
    if (row.expect != "ok" && !good.empty()) {
      bool named = false;
      for (const auto& text : result.left.evidence) named |= text.find(row.member) != std::string::npos;
      EXPECT_TRUE(named) << row.member << " not named in the evidence";
    }
}

void check_manifest(const manifest& rows, const std::set<std::string>& already_checked = {}) {
  for (const auto& [archive, members] : rows)
    if (already_checked.count(archive) == 0) check_archive(locate(archive), members);
}

std::set<std::string> archives_of(const manifest& rows) {
  std::set<std::string> names;
  for (const auto& [archive, members] : rows) names.insert(archive);
  return names;
}

const fs::path copied_arc_manifest = fs::path(KRONDELL_TEST_FIXTURES) / "arc" / "MANIFEST.tsv";

TEST(FixtureUnpack, CopiedArcArchives) {
  const manifest rows = read_manifest_by_archive(copied_arc_manifest);
  ASSERT_FALSE(rows.empty());
  check_manifest(rows);
}

TEST(FixtureUnpack, ArcArchivesMadeWithDebianArc) {
  const manifest rows = read_manifest_by_archive(fs::path(KRONDELL_TEST_FIXTURES) / "arc-made" / "MANIFEST.tsv");
  ASSERT_FALSE(rows.empty());
  check_manifest(rows);
}

// The rest of the shared manifest: ZIPs, self-extractors and the GPL/LGPL ARCs.
TEST(FixtureUnpack, SharedManifestArchives) {
  const fs::path shared = fs::path(KRONDELL_SHARED_FIXTURES) / "MANIFEST.tsv";
  if (!fs::exists(shared)) GTEST_SKIP() << "no shared fixtures at " << KRONDELL_SHARED_FIXTURES;
  const manifest rows = read_manifest_by_archive(shared);
  ASSERT_FALSE(rows.empty());
  check_manifest(rows, archives_of(read_manifest_by_archive(copied_arc_manifest)));
}

}  // namespace
}  // namespace krondell::test
