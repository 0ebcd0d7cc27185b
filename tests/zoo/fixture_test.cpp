// The real ZOO archives of the fixture collection (the zoo/ rows of
// MANIFEST-formats.tsv, all kept in the repository): every ok member with
// its content, deleted members reported as deleted, damaged archives never
// reading clean.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/manifest.h"
#include "support/sha256.h"
#include "zoo_test_support.h"

namespace krondell::test {
namespace {

manifest_by_archive zoo_rows() {
  return group_by_archive(rows_under(repository_manifest(formats_manifest), "zoo/"));
}

const zoo_member_result* find_member(const zoo_result& result, const std::string& name) {
  for (const auto& member : result.members) {
    if (member.name == name) return &member;
  }
  return nullptr;
}

void check_ok_archive(const zoo_result& result, const std::vector<manifest_row>& rows) {
  EXPECT_EQ(result.final_status, zoo_header_status::end) << to_string(result.final_status);
  EXPECT_EQ(result.members.size(), rows.size());
  for (const auto& row : rows) {
    SCOPED_TRACE(row.member);
    const zoo_member_result* member = find_member(result, row.member);
    ASSERT_NE(member, nullptr);
    EXPECT_EQ(member->entry.method, row.method_number());
    EXPECT_EQ(member->entry.deleted, row.method_name == "deleted");
    EXPECT_EQ(member->status, decode_status::ok) << to_string(member->status);
    EXPECT_EQ(member->content.size(), row.size);
    EXPECT_EQ(sha256_hex(member->content), row.sha256);
  }
}

TEST(ZooFixtures, EveryManifestRow) {
  const manifest_by_archive archives = zoo_rows();
  ASSERT_FALSE(archives.empty()) << "no zoo/ rows in " << collection_fixtures();
  for (const auto& [archive, rows] : archives) {
    SCOPED_TRACE(archive);
    const bytes data = read_host_bytes(fixture_path(archive)).value_or(bytes{});
    ASSERT_FALSE(data.empty());
    // Odd read sizes make headers and data straddle buffer refills.
    for (std::size_t chunk : {std::size_t{65536}, std::size_t{7}, std::size_t{1}}) {
      SCOPED_TRACE("read chunk " + std::to_string(chunk));
      const zoo_result result = read_zoo(data, chunk);
      if (rows.front().expect == "ok") {
        check_ok_archive(result, rows);
      } else {
        EXPECT_FALSE(reads_clean(result));
      }
    }
  }
}

struct damage_case {
  const char* archive;
  zoo_header_status final_status;
  decode_status first_member;
};

// How each damaged sample fails, so a change of reason shows.
TEST(ZooFixtures, DamagedSamplesFailForTheirReason) {
  const damage_case cases[] = {
      {"zoo/ZOO_BADCRC.ZOO", zoo_header_status::end, decode_status::bad_crc},
      {"zoo/ur_wrongcrc16.zoo", zoo_header_status::end, decode_status::bad_crc},
      // Cut inside BIG.TXT's data: the first two members are whole.
      {"zoo/ZOO_TRUNC.ZOO", zoo_header_status::truncated, decode_status::ok},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    const zoo_result result = read_zoo(read_host_bytes(fixture_path(c.archive)).value_or(bytes{}));
    EXPECT_EQ(result.final_status, c.final_status) << to_string(result.final_status);
    ASSERT_FALSE(result.members.empty());
    EXPECT_EQ(result.members.front().status, c.first_member) << to_string(result.members.front().status);
  }
  const zoo_result cut = read_zoo(read_host_bytes(fixture_path("zoo/ZOO_TRUNC.ZOO")).value_or(bytes{}));
  ASSERT_EQ(cut.members.size(), 3U);
  EXPECT_EQ(cut.members[2].status, decode_status::truncated);
}

}  // namespace
}  // namespace krondell::test
