// UNPACK.EXE on a file that hides more than one archive behind other
// bytes: each is unpacked in turn into the one folder, each member's
// origin naming the archive it came from; a damaged one leaves its
// evidence and the others are still read.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "support/eicar.h"
#include "support/fixtures.h"
#include "support/host_files.h"
#include "support/sha256.h"
#include "support/temp_folder.h"
#include "support/unpack_result.h"
#include "support/zip_builder.h"

namespace krondell::test {
namespace {

std::string fixture(const char* name) {
  return read_host_file(fixture_path(name).string());
}

// Junk (a program's stub, or not), then each archive at its offset.
std::string hidden(const std::vector<std::pair<std::size_t, std::string>>& archives, bool program = false) {
  std::string file = program ? "MZ" : "\x01\x02";
  for (const auto& [offset, archive] : archives) {
    file += random_bytes(offset - file.size(), static_cast<std::uint32_t>(offset));
    file += archive;
  }
  return file;
}

// Each member's step of the chain (its W line), by the member name stored.
std::map<std::string, std::string> where_of_members(const std::string& origin) {
  std::map<std::string, std::string> stored_by_name;
  std::map<std::string, std::string> where;
  std::istringstream lines(origin);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> fields;
    std::istringstream split(line);
    for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
    if (fields.size() >= 5 && (fields[0] == "F" || fields[0] == "E")) stored_by_name[fields[1]] = fields[4];
    if (fields.size() == 3 && fields[0] == "W") where[stored_by_name[fields[1]]] = fields[2];
  }
  return where;
}

// Behind a program's stub too: the self-extractor's own archive is the
// first of them.
TEST(UnpackHidden, EveryArchiveIsUnpackedWithItsPlace) {
  const std::string seven = fixture("7z/7Z_COPY.7z");
  const std::string zip = make_zip({{"VIRUS.COM", eicar()}, {"README.TXT", "read me"}});
  for (const bool program : {false, true}) {
    SCOPED_TRACE(program ? "behind a program" : "in other bytes");
    temp_folder temp("hidden");
    write_host_file(temp.path("IN.DAT"), hidden({{3000, seven}, {60000, zip}}, program));
    const unpack_result result = unpack(KRONDELL_UNPACK_EXE, temp.path("IN.DAT"), temp.path() / "OUT");
    EXPECT_EQ(result.code, 0);
    EXPECT_TRUE(result.left.evidence.empty());
    EXPECT_EQ(result.left.clean.size(), 5u);
    EXPECT_NE(std::find(result.left.clean.begin(), result.left.clean.end(), sha256_hex(eicar())),
              result.left.clean.end());
    const std::map<std::string, std::string> where = where_of_members(result.left.origin);
    EXPECT_EQ(where.at("HELLO.TXT"), "7Z at byte 3000") << result.left.origin;
    EXPECT_EQ(where.at("TEXT.TXT"), "7Z at byte 3000");
    EXPECT_EQ(where.at("VIRUS.COM"), "ZIP at byte 60000");
    EXPECT_EQ(where.at("README.TXT"), "ZIP at byte 60000");
  }
}

TEST(UnpackHidden, ADamagedArchiveLeavesEvidenceAndTheOthersAreRead) {
  const std::string rar = fixture("rar/la_rar.rar").substr(0, 100);  // cut in its second member's header
  const std::string zip = make_zip({{"GOOD.TXT", "good"}});
  temp_folder temp("hidden");
  write_host_file(temp.path("IN.DAT"), hidden({{2000, rar}, {9000, zip}}));
  const unpack_result result = unpack(KRONDELL_UNPACK_EXE, temp.path("IN.DAT"), temp.path() / "OUT");
  EXPECT_EQ(result.code, 1);
  EXPECT_FALSE(result.left.evidence.empty());
  EXPECT_NE(std::find(result.left.clean.begin(), result.left.clean.end(), sha256_hex("good")), result.left.clean.end());
  const std::map<std::string, std::string> where = where_of_members(result.left.origin);
  EXPECT_EQ(where.at("GOOD.TXT"), "ZIP at byte 9000") << result.left.origin;
  EXPECT_EQ(where.at("(archive)"), "RAR 4 at byte 2000") << result.left.origin;
}

// More archives than UNPACK unpacks: the first ones out, the rest
// evidence, so the file is never clean.
TEST(UnpackHidden, MoreArchivesThanUnpackedIsEvidence) {
  const std::string seven = fixture("7z/7Z_COPY.7z");
  std::vector<std::pair<std::size_t, std::string>> archives;
  for (std::size_t i = 0; i < 17; ++i) archives.emplace_back(1000 + i * (seven.size() + 100), seven);
  temp_folder temp("hidden");
  write_host_file(temp.path("IN.DAT"), hidden(archives));
  const unpack_result result = unpack(KRONDELL_UNPACK_EXE, temp.path("IN.DAT"), temp.path() / "OUT");
  EXPECT_EQ(result.code, 1);
  ASSERT_EQ(result.left.evidence.size(), 1u);
  EXPECT_NE(result.left.evidence.front().find("more archives than UNPACK unpacks"), std::string::npos)
      << result.left.evidence.front();
  EXPECT_EQ(result.left.clean.size(), 16u * 3);
}

}  // namespace
}  // namespace krondell::test
