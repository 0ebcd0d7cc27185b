// Every legacy ZIP fixture decodes, through the directory reader, to the
// content the manifest lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "support/fixtures.h"
#include "support/manifest.h"
#include "test_support.h"

namespace krondell::test {
namespace {

struct expected_member {
  const char* archive;
  int method;
  std::uint64_t size;
  const char* sha256;
};

// From the shared MANIFEST.tsv, for the archives copied into tests/fixtures.
constexpr expected_member copied_members[] = {
    {"zip2_shrink.zip", 1, 1092, "7fa9e80fcfc8ef32d3e08d88b85730803da855affea2d1ec51f08a4b01f171e7"},
    {"zip2_reduce.zip", 5, 1092, "7fa9e80fcfc8ef32d3e08d88b85730803da855affea2d1ec51f08a4b01f171e7"},
    {"zip2_implode.zip", 6, 1092, "7fa9e80fcfc8ef32d3e08d88b85730803da855affea2d1ec51f08a4b01f171e7"},
    {"cc_SHRUNK.ZIP", 1, 76, "1f155fbeed0dc3b21ee30e7a648c98ba1123083b814a58ad852d37447a608f0e"},
    {"cc_SHRUNK.ZIP", 1, 81, "2402e6ef55b5f8886f6632078f50a23cbc73ece37aac7951e77c2a4098acdf5f"},
    {"cc_imploding-4Kdict-2trees.zip", 6, 818, "fdb715b10947e98f8bfb104194f9be0cda1b809391a8dc2100d78a25c06c7812"},
    {"cc_imploding-8Kdict-3trees.zip", 6, 11560, "3ddf9be5c28fe27dad143a5dc76eea25222ad1dd68934a047064e56ed2fa40c5"},
    {"cc_lorem-ipsum-implode.zip", 6, 144060, "a00c4f3f36515c96b2faef71c054e7f3e86a4f0f4ed4824cb7c5293bb455d28a"},
    {"cc_lorem-ipsum-deflate64.zip", 9, 144060, "a00c4f3f36515c96b2faef71c054e7f3e86a4f0f4ed4824cb7c5293bb455d28a"},
    {"sc_Zip.reduce1.zip", 1, 15498, "4d581d93d369f6e1c9b295ff38d82dabd577f927dfaf0c35818c015c85e322d9"},
    {"sc_Zip.reduce1.zip", 2, 45056, "8557928804f57ecc340b3bb38b095a3607474ec8deb0076f316fcfe02b562106"},
    {"sc_Zip.reduce1.zip", 2, 40372, "b251c7501fb0f55dd4a92feabe0a6f5733bc40a02679498155fae9b30138fc53"},
    {"sc_Zip.reduce2.zip", 1, 15498, "4d581d93d369f6e1c9b295ff38d82dabd577f927dfaf0c35818c015c85e322d9"},
    {"sc_Zip.reduce2.zip", 3, 45056, "8557928804f57ecc340b3bb38b095a3607474ec8deb0076f316fcfe02b562106"},
    {"sc_Zip.reduce2.zip", 3, 40372, "b251c7501fb0f55dd4a92feabe0a6f5733bc40a02679498155fae9b30138fc53"},
    {"sc_Zip.reduce3.zip", 1, 15498, "4d581d93d369f6e1c9b295ff38d82dabd577f927dfaf0c35818c015c85e322d9"},
    {"sc_Zip.reduce3.zip", 4, 45056, "8557928804f57ecc340b3bb38b095a3607474ec8deb0076f316fcfe02b562106"},
    {"sc_Zip.reduce3.zip", 4, 40372, "b251c7501fb0f55dd4a92feabe0a6f5733bc40a02679498155fae9b30138fc53"},
    {"sc_Zip.reduce4.zip", 1, 15498, "4d581d93d369f6e1c9b295ff38d82dabd577f927dfaf0c35818c015c85e322d9"},
    {"sc_Zip.reduce4.zip", 5, 45056, "8557928804f57ecc340b3bb38b095a3607474ec8deb0076f316fcfe02b562106"},
    {"sc_Zip.reduce4.zip", 5, 40372, "b251c7501fb0f55dd4a92feabe0a6f5733bc40a02679498155fae9b30138fc53"},
    {"sc_Zip.shrink.zip", 1, 15498, "4d581d93d369f6e1c9b295ff38d82dabd577f927dfaf0c35818c015c85e322d9"},
    {"sc_Zip.shrink.zip", 1, 45056, "8557928804f57ecc340b3bb38b095a3607474ec8deb0076f316fcfe02b562106"},
    {"sc_Zip.shrink.zip", 0, 40372, "b251c7501fb0f55dd4a92feabe0a6f5733bc40a02679498155fae9b30138fc53"},
    {"sc_Zip.implode.zip", 6, 45056, "8557928804f57ecc340b3bb38b095a3607474ec8deb0076f316fcfe02b562106"},
    {"sc_Zip.implode.zip", 0, 40372, "b251c7501fb0f55dd4a92feabe0a6f5733bc40a02679498155fae9b30138fc53"},
    {"sc_Zip.implode.zip", 6, 15498, "4d581d93d369f6e1c9b295ff38d82dabd577f927dfaf0c35818c015c85e322d9"},
    {"sc_Zip.deflate64.zip", 9, 45056, "8557928804f57ecc340b3bb38b095a3607474ec8deb0076f316fcfe02b562106"},
    {"sc_Zip.deflate64.zip", 9, 40372, "b251c7501fb0f55dd4a92feabe0a6f5733bc40a02679498155fae9b30138fc53"},
    {"sc_Zip.deflate64.zip", 9, 15498, "4d581d93d369f6e1c9b295ff38d82dabd577f927dfaf0c35818c015c85e322d9"},
    {"la_test_read_format_zip_implode.zip", 6, 2048, "c2e6cb5fe5aa0805bbe37a281ddd772b68dc033a97f605325c02b8dd7fa258b6"},
    {"SYNSFXA.EXE", 1, 1092, "7fa9e80fcfc8ef32d3e08d88b85730803da855affea2d1ec51f08a4b01f171e7"},
    {"SYNSFXU.EXE", 1, 1092, "7fa9e80fcfc8ef32d3e08d88b85730803da855affea2d1ec51f08a4b01f171e7"},
    {"SYNSFXP.EXE", 1, 1092, "7fa9e80fcfc8ef32d3e08d88b85730803da855affea2d1ec51f08a4b01f171e7"},
};

struct member_row {
  int method;
  std::uint64_t size;
  std::string sha256;
};

// Decodes every entry and matches the rows by method, size and content:
// stored names may be in a DOS code page, so names are not compared.
void check_archive(const std::string& path, const std::vector<member_row>& rows) {
  SCOPED_TRACE(path);
  const auto archive = read_host_bytes(path);
  ASSERT_TRUE(archive.has_value());
  memory_random_access_input in(archive->data(), archive->size());
  std::vector<zip_entry_info> entries;
  ASSERT_EQ(read_zip_directory(in, 1000, entries), zip_status::ok);
  // Folder entries carry no content and are not in the manifest.
  std::erase_if(entries, [](const zip_entry_info& e) {
    return !e.name.empty() && e.name.back() == '/' && e.uncompressed_size == 0;
  });
  ASSERT_EQ(entries.size(), rows.size());

  std::vector<member_row> decoded;
  for (const auto& entry : entries) {
    SCOPED_TRACE(entry.name);
    bytes out;
    ASSERT_EQ(decode_entry(*archive, entry, out), decode_status::ok);
    ASSERT_EQ(out.size(), entry.uncompressed_size);
    decoded.push_back({entry.method, out.size(), sha256_hex(out)});
  }
  for (const auto& row : rows) {
    SCOPED_TRACE(row.sha256);
    const auto hit = std::find_if(decoded.begin(), decoded.end(), [&](const member_row& d) {
      return d.method == row.method && d.size == row.size && d.sha256 == row.sha256;
    });
    ASSERT_NE(hit, decoded.end());
    decoded.erase(hit);
  }
}

TEST(LegacyZipFixtures, CopiedArchivesDecodeToManifestContent) {
  std::map<std::string, std::vector<member_row>> by_archive;
  for (const auto& m : copied_members) by_archive[m.archive].push_back({m.method, m.size, m.sha256});
  for (const auto& [name, rows] : by_archive) check_archive(copied_fixture(name), rows);
}

// The ok rows of ZIPs and self-extractors, grouped by archive.
std::map<std::string, std::vector<member_row>> zip_rows(const std::vector<manifest_row>& manifest) {
  std::map<std::string, std::vector<member_row>> by_archive;
  for (const manifest_row& row : manifest) {
    if (row.expect != "ok") continue;
    if (row.archive.rfind("zip-legacy/", 0) != 0 && row.archive.rfind("sfx/", 0) != 0) continue;
    by_archive[row.archive].push_back({row.method_number(), row.size, row.sha256});
  }
  return by_archive;
}

TEST(LegacyZipFixtures, CollectionManifestArchivesDecode) {
  const auto by_archive = zip_rows(repository_manifest(archives_manifest));
  ASSERT_FALSE(by_archive.empty());
  for (const auto& [name, rows] : by_archive) check_archive(fixture_path(name).string(), rows);
}

// The GPL archives kept in the shared folder only.
TEST(LegacyZipFixturesFromShared, SharedOnlyManifestArchivesDecode) {
  KRONDELL_NEED_SHARED_FIXTURES();
  const auto by_archive = zip_rows(shared_only_manifest(archives_manifest));
  ASSERT_FALSE(by_archive.empty());
  for (const auto& [name, rows] : by_archive) check_archive(fixture_path(name).string(), rows);
}

}  // namespace
}  // namespace krondell::test
