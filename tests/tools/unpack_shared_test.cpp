// What both unpackers must do alike: refuse what is not an archive, keep
// what came before a cut in the data (and say so), and never replace a file
// already in the destination.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tool_test_support.h"

namespace krondell::test {
namespace {

namespace fs = std::filesystem;

enum class format { zip, arc };

const char* program_of(format kind) { return kind == format::zip ? KRONDELL_PKUNZIP_EXE : KRONDELL_PKXARC_EXE; }

const std::string one(1000, 'a');
const std::string two = random_bytes(1000, 2);

// ONE.TXT at [0, 1029), TWO.TXT at [1029, 2058), the end mark at [2058, 2060).
std::string two_entry_archive(format kind) {
  if (kind == format::arc) return make_arc({{"ONE.TXT", one}, {"TWO.TXT", two}});
  return make_zip({{"one.txt", one}, {"two.txt", two, false, false, false}});
}

std::vector<std::string> hashes(const std::vector<std::string>& contents) {
  std::vector<std::string> out;
  for (const auto& content : contents) out.push_back(sha256_hex(content));
  return sorted(out);
}

TEST(UnpackShared, RandomBytesAreNotAnArchive) {
  struct row {
    format kind;
    std::size_t size;
  };
  const row rows[] = {{format::zip, 0},    {format::zip, 21},   {format::zip, 22},  {format::zip, 70000},
                      {format::arc, 0},    {format::arc, 1},    {format::arc, 4096}};
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.kind == format::zip ? "zip " : "arc ") + std::to_string(r.size));
    temp_folder temp;
    std::string bytes = random_bytes(r.size, static_cast<std::uint32_t>(r.size));
    if (!bytes.empty()) bytes[0] = 'R';  // never an ARC mark by chance
    write_host_file(temp.path() / "IN.DAT", bytes);
    const unpack_result result = unpack(program_of(r.kind), temp.path() / "IN.DAT", temp.path() / "OUT");
    EXPECT_EQ(result.code, 2);
    EXPECT_TRUE(result.left.clean.empty());
    EXPECT_TRUE(result.left.evidence.empty());
  }
}

// A ZIP read from its end record: a cut anywhere loses that record, so the
// whole archive is refused. An ARC read from the start keeps the entries
// before the cut and leaves evidence of the rest.
TEST(UnpackShared, TruncatedArchives) {
  struct row {
    format kind;
    std::ptrdiff_t cut;  // bytes kept; negative counts from the end
    std::set<int> codes;
    std::vector<std::string> kept;
  };
  const row rows[] = {
      {format::zip, 10, {2}, {}},         {format::zip, 1000, {2}, {}},     {format::zip, -200, {2}, {}},
      {format::zip, -22, {2}, {}},        {format::zip, -1, {2}, {}},       {format::arc, 10, {1, 2}, {}},
      {format::arc, 500, {1, 2}, {}},     {format::arc, 1029, {1}, {one}},  {format::arc, 1040, {1}, {one}},
      {format::arc, 1500, {1}, {one}},    {format::arc, 2058, {1}, {one, two}},
      {format::arc, 2059, {1}, {one, two}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.kind == format::zip ? "zip cut " : "arc cut ") + std::to_string(r.cut));
    const std::string whole = two_entry_archive(r.kind);
    const std::size_t keep = r.cut >= 0 ? static_cast<std::size_t>(r.cut) : whole.size() - static_cast<std::size_t>(-r.cut);
    ASSERT_LT(keep, whole.size());
    temp_folder temp;
    write_host_file(temp.path() / "IN.DAT", whole.substr(0, keep));
    const unpack_result result = unpack(program_of(r.kind), temp.path() / "IN.DAT", temp.path() / "OUT");
    EXPECT_TRUE(r.codes.count(result.code) != 0) << "exit " << result.code;
    EXPECT_EQ(result.left.clean, hashes(r.kept));
    // Evidence only beside something unpacked (the cut entry and the cut itself).
    EXPECT_EQ(result.left.evidence.empty(), r.kept.empty());
  }
}

// Names already in the destination, the archive itself among them.
TEST(UnpackShared, NameAlreadyTakenIsNeverReplaced) {
  struct row {
    const char* label;
    format kind;
    const char* existing;  // file made in the destination first
    bool archive_is_existing;
    std::vector<std::string> stored;  // entry names, each with its own content
  };
  const row rows[] = {
      {"zip over a file", format::zip, "X.TXT", false, {"x.txt"}},
      {"zip twice over a file", format::zip, "X.TXT", false, {"x.txt", "sub/X.TXT"}},
      {"zip over itself", format::zip, "X.ZIP", true, {"x.zip"}},
      {"arc over a file", format::arc, "X.TXT", false, {"X.TXT"}},
      {"arc twice over a file", format::arc, "X.TXT", false, {"X.TXT", "x.txt"}},
      {"arc over itself", format::arc, "X.ARC", true, {"X.ARC"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.label);
    std::vector<std::string> contents;
    std::vector<zip_member> zip_members;
    std::vector<arc_member> arc_members;
    for (const auto& name : r.stored) {
      contents.push_back("new content of " + name + " #" + std::to_string(contents.size()));
      zip_members.push_back({name, contents.back()});
      arc_members.push_back({name, contents.back()});
    }
    const std::string archive = r.kind == format::zip ? make_zip(zip_members) : make_arc(arc_members);
    const std::string existing = r.archive_is_existing ? archive : std::string("old content, keep me");
    temp_folder temp;
    const fs::path out = temp.path() / "OUT";
    fs::create_directories(out);
    write_host_file(out / r.existing, existing);
    const fs::path source = r.archive_is_existing ? out / r.existing : temp.path() / "IN.DAT";
    if (!r.archive_is_existing) write_host_file(source, archive);
    const unpack_result result = unpack(program_of(r.kind), source, out);
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(read_host_file(out / r.existing), existing);
    contents.push_back(existing);
    EXPECT_EQ(result.left.clean, hashes(contents));
    EXPECT_TRUE(result.left.evidence.empty());
  }
}

}  // namespace
}  // namespace krondell::test
