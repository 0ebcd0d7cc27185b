// Every fixture archive through its tool: what is left in the destination
// must be exactly the manifest's good members (by content: names are
// flattened and may be renamed), and a bad member must never pass as clean.
// And the repository's copy of the fixture collection against the shared
// folder it was copied from.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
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

// Archives of tests/fixtures (arc/, arc-made/), by their manifests there.
void check_manifest(const manifest& rows, const std::set<std::string>& already_checked = {}) {
  for (const auto& [archive, members] : rows)
    if (already_checked.count(archive) == 0) check_archive(test_fixtures() / archive, members);
}

// Archives of the fixture collection, wherever fixture_path finds them.
void check_collection(const manifest& rows, const std::set<std::string>& already_checked) {
  for (const auto& [archive, members] : rows)
    if (already_checked.count(archive) == 0) check_archive(fixture_path(archive), members);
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

// The rest of the collection's MANIFEST.tsv kept in the repository: ZIPs,
// self-extractors (the ARCs are the copies above).
TEST(FixtureUnpack, CollectionManifestArchives) {
  const manifest rows = group_by_archive(repository_manifest(archives_manifest));
  ASSERT_FALSE(rows.empty());
  check_collection(rows, archives_of(read_manifest_by_archive(copied_arc_manifest)));
}

// The GPL and LGPL ZIPs and ARCs kept in the shared folder only.
TEST(FixtureUnpackFromShared, SharedOnlyManifestArchives) {
  KRONDELL_NEED_SHARED_FIXTURES();
  const manifest rows = group_by_archive(shared_only_manifest(archives_manifest));
  ASSERT_FALSE(rows.empty());
  check_collection(rows, {});
}

// The licence column of the shared README's file table, by file.
std::map<std::string, std::string> shared_licences() {
  std::map<std::string, std::string> licences;
  std::ifstream in(shared_fixtures() / "README.md");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("| ", 0) != 0) continue;
    std::vector<std::string> cells;
    for (std::size_t at = 2, bar = 0; (bar = line.find(" | ", at)) != std::string::npos; at = bar + 3)
      cells.push_back(line.substr(at, bar - at));
    if (cells.size() >= 3) licences[cells[0]] = cells[2];
  }
  return licences;
}

// Whether a licence lets the file be kept in the repository, as
// tests/fixtures/collection/update.sh decides it.
bool kept_licence(const std::string& licence) {
  static const std::set<std::string> permissive = {"MIT",
                                                   "BSD-2-Clause",
                                                   "BSD-3-Clause",
                                                   "ISC",
                                                   "Apache-2.0",
                                                   "MIT OR Apache-2.0",
                                                   "CC0-1.0",
                                                   "CC0-1.0 (public domain)",
                                                   "own work (no third-party content)"};
  if (licence.find("GPL") != std::string::npos) return false;
  if (permissive.count(licence) != 0) return true;
  const std::string made_around = "own work; payload = ";
  const std::size_t open = licence.rfind('(');
  return licence.rfind(made_around, 0) == 0 && open != std::string::npos && licence.back() == ')' &&
         kept_licence(licence.substr(open + 1, licence.size() - open - 2));
}

std::vector<std::string> lines_of(const fs::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The copy is what update.sh makes of the shared folder now: exactly its
// archives whose licence allows it, byte for byte, with their manifest
// lines. Fails when the shared collection changed and the copy was not
// redone.
TEST(FixtureCollectionFromShared, CopyMatchesTheSharedCollection) {
  KRONDELL_NEED_SHARED_FIXTURES();
  const std::map<std::string, std::string> licences = shared_licences();
  ASSERT_FALSE(licences.empty());
  for (const char* name : {archives_manifest, formats_manifest}) {
    SCOPED_TRACE(name);
    std::set<std::string> kept;
    for (const manifest_row& row : repository_manifest(name)) kept.insert(row.archive);
    ASSERT_FALSE(kept.empty());
    std::vector<std::string> expected_lines;
    for (const std::string& line : lines_of(shared_fixtures() / name)) {
      if (line.rfind('#', 0) == 0 || kept.count(line.substr(0, line.find('\t'))) != 0) expected_lines.push_back(line);
    }
    EXPECT_EQ(lines_of(collection_fixtures() / name), expected_lines);
    for (const auto& [archive, rows] : group_by_archive(read_manifest(shared_fixtures() / name))) {
      SCOPED_TRACE(archive);
      const auto licence = licences.find(archive);
      const bool keep = licence != licences.end() && kept_licence(licence->second);
      EXPECT_EQ(kept.count(archive) != 0, keep)
          << (licence == licences.end() ? "no licence row" : licence->second) << "; run update.sh";
      if (kept.count(archive) != 0) {
        const auto copy = read_host_bytes((collection_fixtures() / archive).string());
        ASSERT_TRUE(copy.has_value());
        EXPECT_TRUE(copy == read_host_bytes((shared_fixtures() / archive).string())) << "differs from the shared file";
      }
    }
  }
}

}  // namespace
}  // namespace krondell::test
