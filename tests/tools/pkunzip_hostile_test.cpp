// PKUNZIP.EXE on hostile ZIPs made here: names that climb out, symlinks,
// bombs, lying sizes, too many entries, encrypted entries.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <algorithm>
#include <string>
#include <vector>

#include "tool_test_support.h"
#include "zip_craft.h"

namespace krondell::test {
namespace {

namespace fs = std::filesystem;

// The destination sits two folders down, so a name climbing out lands in
// the temp folder where stray() finds it.
class PkunzipHostile : public ::testing::Test {
protected:
  fs::path out() const { return temp_.path() / "d1" / "d2" / "OUT"; }
  fs::path archive() const { return temp_.path() / "IN.ZIP"; }
  // Rewrites IN.ZIP on each call but leaves OUT as the last call left it, so a test that loops
  // over rows must clear OUT itself or the earlier row's files count as this row's result.
  unpack_result run(const std::string& zip, const std::map<std::string, std::string>& environment = {}) {
    write_host_file(archive(), zip);
    return unpack(KRONDELL_PKUNZIP_EXE, archive(), out(), environment);
  }
  // Files anywhere in the temp folder but the archive, the log and OUT.
  std::vector<std::string> strays() const {
    std::vector<std::string> found;
    for (auto it = fs::recursive_directory_iterator(temp_.path()); it != fs::recursive_directory_iterator(); ++it) {
      // OUT is neither reported nor entered: what lands inside it is judged through `result.left`,
      // so a stray is only what got past it.
      if (it->path() == out()) {
        it.disable_recursion_pending();
        continue;
      }
      // The log and the victim are passed over by file name at any depth, the archive by its full
      // path; tests that plant VICTIM.TXT check it themselves.
      const fs::path name = it->path().filename();
      // `is_directory` follows links, so the second condition is what keeps a symlink to a folder
      // from being passed over as a plain folder.
      if (it->is_directory() && !it->is_symlink()) continue;
      if (it->path() == archive() || name == "tool.log" || name == "VICTIM.TXT") continue;
      found.push_back(it->path().string());
    }
    return found;
  }
  // Sorted to compare directly with `left.clean`; equal contents stay as separate hashes, so each
  // member must have its own file.
  static std::vector<std::string> hashes(const std::vector<zip_member>& members) {
    std::vector<std::string> out;
    for (const auto& member : members) out.push_back(sha256_hex(member.content));
    return sorted(out);
  }
  // GoogleTest builds a new fixture for each test, but the rows inside one test share this folder.
  temp_folder temp_;
};

TEST_F(PkunzipHostile, StoredNamesAreFlattenedInsideTheDestination) {
  struct row {
    const char* label;
    std::vector<std::string> names;
  };
  // An absolute name aimed where `strays()` looks; a file written to /etc/x would lie outside its
  // search. The climbing names land there too: OUT/../../x is d1/x.
  const std::string absolute_escape = (temp_.path() / "ESCAPED.TXT").string();
  const row rows[] = {
      {"climbing", {"../../x"}},
      {"climbing with backslashes", {"..\\..\\y"}},
      {"absolute", {"/etc/x"}},
      {"absolute into the temp folder", {absolute_escape}},
      {"drive letter", {"C:/x", "C:\\y", "D:z"}},
      {"same base name twice", {"a/X.EXE", "b/X.EXE"}},
      {"only a folder name", {"dir/../"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.label);
    fs::remove_all(out());
    std::vector<zip_member> members;
    // The stored name is part of the content, so a/X.EXE and b/X.EXE hash differently, and one
    // overwriting the other would show as a missing hash.
    for (const auto& name : r.names) members.push_back({name, "content of " + name});
    const unpack_result result = run(make_zip(members));
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.left.clean, hashes(members));
    EXPECT_EQ(result.left.symlinks + result.left.folders, 0u);
    EXPECT_EQ(strays(), std::vector<std::string>{});
  }
  EXPECT_FALSE(fs::exists(absolute_escape));
}

TEST_F(PkunzipHostile, SymlinkEntryIsNeverALink) {
  const fs::path victim = temp_.path() / "VICTIM.TXT";
  write_host_file(victim, "victim");
  // The flags after name and content are encrypted, symlink and deflate. The link entry's content
  // is its target, here the victim's path.
  const unpack_result result = run(make_zip({{"link", victim.string(), false, true}, {"x.txt", "plain"}}));
  EXPECT_TRUE(result.code == 0 || result.code == 1) << "exit " << result.code;
  EXPECT_EQ(result.left.symlinks, 0u);
  EXPECT_EQ(read_host_file(victim), "victim");
  // Searches instead of comparing the whole list, because the link entry may be refused or left as
  // a plain file holding its target's text; both exits are accepted for the same reason.
  EXPECT_NE(std::find(result.left.clean.begin(), result.left.clean.end(), sha256_hex("plain")),
            result.left.clean.end());
  EXPECT_EQ(strays(), std::vector<std::string>{});
}

// A symlink already in the destination under the entry's name is never
// written through, whether its target exists or not.
TEST_F(PkunzipHostile, SymlinkInTheDestinationIsNotWrittenThrough) {
  struct row {
    const char* link_name;
    bool target_exists;
  };
  // The entry is x.txt in every row; planting the link in both letter cases covers an output name
  // that matches it exactly and one that differs only in case.
  const row rows[] = {{"X.TXT", true}, {"X.TXT", false}, {"x.txt", true}, {"x.txt", false}};
  const fs::path victim = temp_.path() / "VICTIM.TXT";
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.link_name) + (r.target_exists ? " to a file" : " dangling"));
    fs::remove_all(out());
    // Without this, the victim from the row before would still exist and the dangling link would
    // not dangle.
    fs::remove(victim);
    if (r.target_exists) write_host_file(victim, "victim");
    fs::create_directories(out());
    fs::create_symlink(victim, out() / r.link_name);
    const unpack_result result = run(make_zip({{"x.txt", "new"}}));
    EXPECT_TRUE(result.code == 0 || result.code == 1) << "exit " << result.code;
    // Writing through a dangling link would create its target, so a victim that was absent must
    // still be absent.
    EXPECT_EQ(fs::exists(fs::symlink_status(victim)), r.target_exists);
    if (r.target_exists) {
      EXPECT_EQ(read_host_file(victim), "victim");
    }
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(out() / r.link_name)));
    EXPECT_EQ(fs::read_symlink(out() / r.link_name), victim);
    // The link still holds its name at this point, so a successful run must have put the new
    // content in a file under another name.
    if (result.code == 0) {
      EXPECT_EQ(result.left.clean, std::vector<std::string>{sha256_hex("new")});
    }
  }
}

TEST_F(PkunzipHostile, LimitsStopTheUnpack) {
  const std::string small(1000, 's');
  const std::string big(1 << 20, '\0');
  struct row {
    const char* label;
    std::map<std::string, std::string> environment;
    std::vector<zip_member> members;
    std::vector<std::string> kept;
  };
  // In the second row 1000 + 1001 = 2001 bytes fit under 2500 and the third entry would make 3002,
  // so two are kept. Three entries against a limit of two keep nothing, not even the first two.
  const row rows[] = {
      {"total bytes", {{"KRONDELL_UNPACK_MAX_BYTES", "65536"}}, {{"a.txt", small}, {"bomb.bin", big}}, {small}},
      {"total bytes over several entries",
       {{"KRONDELL_UNPACK_MAX_BYTES", "2500"}},
       {{"a.txt", small}, {"b.txt", small + "b"}, {"c.txt", small + "c"}},
       {small, small + "b"}},
      {"entry bytes", {{"KRONDELL_UNPACK_MAX_ENTRY_BYTES", "65536"}}, {{"a.txt", small}, {"bomb.bin", big}}, {small}},
      {"entries", {{"KRONDELL_UNPACK_MAX_ENTRIES", "2"}}, {{"a", "1"}, {"b", "2"}, {"c", "3"}}, {}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.label);
    fs::remove_all(out());
    const unpack_result result = run(make_zip(r.members), r.environment);
    EXPECT_EQ(result.code, 3);
    std::vector<std::string> kept;
    for (const auto& content : r.kept) kept.push_back(sha256_hex(content));
    EXPECT_EQ(result.left.clean, sorted(kept));
    // Evidence is expected only beside kept files; when nothing is kept, the exit status alone
    // reports the stop.
    EXPECT_EQ(result.left.evidence.empty(), kept.empty());
  }
}

// A ZIP64 entry may state any size up to 2^64 - 1; the limits hold for it
// as for any other, whatever the limits are set to.
TEST_F(PkunzipHostile, Zip64StatedSizesMeetTheLimits) {
  struct row {
    const char* label;
    std::uint64_t stated;
    std::map<std::string, std::string> environment;
  };
  // In the last row the stated size equals the entry limit and does not exceed it, so the total
  // must stop it. Adding it to the 5 bytes of first.txt in 64 bits would wrap to 4, which a plain
  // sum check would let through.
  const row rows[] = {
      {"a terabyte, default limits", 1ull << 40, {}},
      {"2^64 - 1, default limits", ~0ull, {}},
      {"2^64 - 1, entry limit as high as it goes", ~0ull, {{"KRONDELL_UNPACK_MAX_ENTRY_BYTES", "18446744073709551615"}}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.label);
    fs::remove_all(out());
    zip_craft::packed_entry bomb = zip_craft::compress({.name = "bomb.bin", .content = std::string(4096, '\0'), .method = 8});
    const zip_craft::packed_entry first = zip_craft::compress({.name = "first.txt", .content = "first", .method = 8});
    zip_craft::built_zip zip = zip_craft::build_zip64(std::vector<zip_craft::packed_entry>{first, bomb});
    // The uncompressed size in both ZIP64 extras: local, then central.
    zip_craft::put_at(zip.bytes, zip.local[1] + 30 + bomb.name.size() + 4, r.stated, 8);
    // The bomb is the last entry, so the last central signature is its record. Its size lies 46 +
    // 8 + 4 = 58 bytes in: fixed header, name, then the extra's id and length. Both copies must
    // agree, or the entry would be refused as ambiguous with exit 1 before showing anything about
    // limits.
    const std::size_t central = zip.bytes.rfind("PK\x01\x02");
    zip_craft::put_at(zip.bytes, central + 46 + bomb.name.size() + 4, r.stated, 8);
    const unpack_result result = run(zip.bytes, r.environment);
    EXPECT_EQ(result.code, 3) << read_host_file(out().parent_path() / "tool.log");
    EXPECT_EQ(result.left.clean, std::vector<std::string>{sha256_hex("first")});
    ASSERT_EQ(result.left.evidence.size(), 1u);
    EXPECT_NE(result.left.evidence[0].find("larger than the unpack limit"), std::string::npos) << result.left.evidence[0];
  }
}

TEST_F(PkunzipHostile, TwentyThousandEntriesHitTheDefaultLimit) {
  std::vector<zip_member> members;
  for (int i = 0; i < 20000; ++i) {
    std::string name(1, 'F');
    name += std::to_string(i);
    members.push_back({name, "x", false, false, false});
  }
  const unpack_result result = run(make_zip(members));
  EXPECT_EQ(result.code, 3);
  // An upper bound only, so refusing the whole archive and stopping partway both pass.
  EXPECT_LE(result.left.clean.size(), 10000u);
}

// Data longer than the size the headers claim is never written past it.
TEST_F(PkunzipHostile, ForgedSmallerSizeIsNotWrittenPast) {
  const std::string real = random_bytes(100000, 7);
  for (const bool deflate : {true, false}) {
    SCOPED_TRACE(deflate ? "deflate" : "stored");
    fs::remove_all(out());
    std::string zip = make_zip({{"ok.txt", "honest"}, {"liar.bin", real, false, false, deflate}});
    // Index 1 is liar.bin, which now claims 1000 of its 100000 bytes.
    forge_uncompressed_size(zip, 1, 1000);
    const unpack_result result = run(zip);
    EXPECT_TRUE(result.code == 1 || result.code == 3) << "exit " << result.code;
    // The exact match also rules out a cut-off liar.bin holding just the first 1000 bytes.
    EXPECT_EQ(result.left.clean, std::vector<std::string>{sha256_hex("honest")});
    EXPECT_FALSE(result.left.evidence.empty());
  }
}

TEST_F(PkunzipHostile, EncryptedEntriesAreReported) {
  struct row {
    const char* label;
    std::vector<zip_member> members;
    std::vector<std::string> kept;
  };
  // The second row puts the encrypted entry first, to show that refusing it does not end the run
  // before clean.txt.
  const row rows[] = {
      {"beside a clean one", {{"clean.txt", "plain"}, {"secret.txt", "hidden", true}}, {"plain"}},
      {"stored, beside a clean one", {{"secret.txt", "hidden", true, false, false}, {"clean.txt", "plain"}}, {"plain"}},
      {"alone", {{"secret.txt", "hidden", true}}, {}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.label);
    fs::remove_all(out());
    const unpack_result result = run(make_zip(r.members));
    EXPECT_EQ(result.code, 1);
    std::vector<std::string> kept;
    for (const auto& content : r.kept) kept.push_back(sha256_hex(content));
    EXPECT_EQ(result.left.clean, sorted(kept));
    if (kept.empty()) {
      EXPECT_TRUE(result.left.evidence.empty());
    } else {
      ASSERT_EQ(result.left.evidence.size(), 1u);
      // Evidence lines end in CRLF; including it in the search makes sure the member's name ends
      // there.
      EXPECT_NE(result.left.evidence[0].find("member: secret.txt\r\n"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace krondell::test
