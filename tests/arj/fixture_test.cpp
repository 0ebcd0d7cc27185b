// Every ARJ archive of the fixture collection's MANIFEST-formats.tsv (all
// of them kept in the repository): ok rows decode to the listed SHA-256,
// encrypted rows are reported encrypted and never decoded, fail archives
// are reported damaged.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "arj_test_support.h"
#include "support/fixtures.h"
#include "support/manifest.h"
#include "support/sha256.h"

namespace krondell::test {
namespace {

manifest_by_archive arj_rows() {
  return group_by_archive(rows_under(repository_manifest(formats_manifest), "arj/"));
}

// Returns the first member with that exact name, or null. The pointer leads into result.members,
// so it is valid only while the caller's result lives and is unchanged.
const arj_member_result* find_member(const arj_result& result, const std::string& name) {
  for (const auto& member : result.members) {
    if (member.name == name) return &member;
  }
  return nullptr;
}

// Damage may show in either of two places: the header walk stops with something other than end, or
// a member's own status is not ok. Any status but ok counts, unsupported included, so this suits
// only archives listed as fail.
bool damage_reported(const arj_result& result) {
  if (result.final_status != arj_header_status::end) return true;
  for (const auto& member : result.members) {
    if (member.status != decode_status::ok) return true;
  }
  return false;
}

// Handles the two kinds of row that can name a member, "ok" and "encrypted". The method number is
// compared for both, since it comes from the header and needs no decoding.
void check_member(const arj_member_result& member, const manifest_row& row) {
  EXPECT_EQ(member.method, row.method_number());
  if (row.expect == "ok") {
    EXPECT_EQ(member.member, arj_member::readable);
    EXPECT_EQ(member.status, decode_status::ok) << to_string(member.status);
    EXPECT_EQ(member.content.size(), row.size);
    EXPECT_EQ(sha256_hex(member.content), row.sha256);
    return;
  }
  // Any other word in the expect column ends the check here, so a "fail" row sharing an archive
  // with other rows is a test failure and is not passed over.
  ASSERT_EQ(row.expect, "encrypted");
  EXPECT_EQ(member.member, arj_member::encrypted);
  EXPECT_EQ(member.status, decode_status::unsupported) << to_string(member.status);
  EXPECT_TRUE(member.content.empty());
}

// The final status and the member count are checked only when every row is ok. In a mixed archive
// just the listed members are looked up, so extra members there go unnoticed.
void check_rows(const arj_result& result, const std::vector<manifest_row>& rows) {
  const bool all_ok = std::all_of(rows.begin(), rows.end(), [](const manifest_row& row) { return row.expect == "ok"; });
  if (all_ok) {
    EXPECT_EQ(result.final_status, arj_header_status::end) << to_string(result.final_status);
    EXPECT_EQ(result.members.size(), rows.size());
  }
  for (const auto& row : rows) {
    SCOPED_TRACE(row.member);
    const arj_member_result* member = find_member(result, row.member);
    // The assertion returns from check_rows when the name is missing, which keeps the null pointer
    // from being dereferenced below.
    ASSERT_NE(member, nullptr);
    check_member(*member, row);
  }
}

TEST(ArjFixtures, EveryManifestRowGivesItsListedResult) {
  const manifest_by_archive archives = arj_rows();
  ASSERT_FALSE(archives.empty());
  for (const auto& [archive, rows] : archives) {
    SCOPED_TRACE(archive);
    const bytes data = read_host_bytes(fixture_path(archive).string()).value_or(bytes{});
    ASSERT_FALSE(data.empty());
    // Odd read sizes make headers and data straddle buffer refills.
    for (std::size_t chunk : {std::size_t{65536}, std::size_t{7}}) {
      SCOPED_TRACE("read chunk " + std::to_string(chunk));
      const arj_result result = read_arj(data, chunk);
      if (rows.size() == 1 && rows.front().expect == "fail") {
        EXPECT_TRUE(damage_reported(result));
      } else {
        check_rows(result, rows);
      }
    }
  }
}

// The damaged samples each fail in their own way; pin which.
TEST(ArjFixtures, DamagedSamplesReportTheirFault) {
  struct Case {
    const char* archive;
    arj_header_status final_status;
    decode_status first_bad;  // status of the first member that is not ok
  };
  const Case cases[] = {
      {"arj/ur_wrongcrc32.arj", arj_header_status::end, decode_status::bad_crc},
      {"arj/ARJ_TRUNC.ARJ", arj_header_status::truncated, decode_status::truncated},
      {"arj/ARJ_BADDATA.ARJ", arj_header_status::end, decode_status::corrupt},
      // No header id in it is followed by a header whose CRC-32 matches.
      {"arj/cc_zero_sized_headers-fail.arj", arj_header_status::not_arj, decode_status::ok},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    const bytes data = read_host_bytes(fixture_path(c.archive).string()).value_or(bytes{});
    ASSERT_FALSE(data.empty());
    const arj_result result = read_arj(data);
    EXPECT_EQ(result.final_status, c.final_status) << to_string(result.final_status);
    decode_status first_bad = decode_status::ok;
    for (const auto& member : result.members) {
      if (member.status != decode_status::ok) {
        first_bad = member.status;
        break;
      }
    }
    EXPECT_EQ(first_bad, c.first_bad) << to_string(first_bad);
  }
}

}  // namespace
}  // namespace krondell::test
