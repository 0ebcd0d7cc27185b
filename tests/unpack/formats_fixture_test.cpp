// Every archive of the collection's formats manifest (all of them kept in
// the repository) through UNPACK.EXE: good members come out with their
// listed content, links as plain files, and nothing encrypted, damaged,
// special or left to a later reader ever passes as a clean unpack.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/manifest.h"
#include "support/second_readers.h"
#include "support/temp_folder.h"
#include "support/unpack_result.h"

namespace krondell::test {
namespace {

namespace fs = std::filesystem;

// Folders of the manifest UNPACK.EXE reads; pak/ is ARC's extension and
// goes to PKXARC.EXE.
const std::set<std::string> unpack_folders = {"lzh", "rar", "7z", "cab", "tar", "compress", "arj", "zoo"};
// Known, but no reader yet: refused whole.
const std::set<std::string> refused_folders = {};

// Archives the Debian libraries (liblhasa 0.3.1, libarchive 3.6.2) do not
// decode, each confirmed by another tool only (see the fixtures' README):
// they must be reported, never passed as clean.
const std::set<std::string> library_gaps = {
    "lzh/lh_lhark04d_lh7.lzh",  // LHARK's own -lh7-: newer lhasa only (unar: CRC error)
};

// What libarchive 3.6.2 and liblhasa leave of these a second reader
// started by UNPACK.EXE reads (second_reader.h): with it installed they
// unpack whole, without it they are refused as the library gaps are.
const std::map<std::string, const reader_tool*> second_reader_reads = {
    {"lzh/lh_unlha32_lh2.lzh", &unar_tool()},        // -lh2-: not in liblhasa 0.3.1
    {"lzh/lh_maclha_224_l2_lh5.lzh", &unar_tool()},  // MacBinary-wrapped member
    {"rar/sc_Rar15.rar", &unar_tool()},                     // RAR 1.5
    {"rar/sc_Rar2.rar", &unar_tool()},                      // RAR 2.0
    {"rar/sc_Rar.solid.rar", &unar_tool()},                 // solid RAR 4
    {"rar/la_rar3_lowdist_reset.rar", &unar_tool()},        // misdecoded by libarchive
    {"7z/cc_bla.deflate64.7z", &seven_zip_tool()},          // Deflate64
    {"7z/7Z_DEF64.7z", &seven_zip_tool()},                  // Deflate64
    {"7z/7Z_ARM64.7z", &seven_zip_tool()},                  // ARM64 filter
    {"7z/la_7zip_lzma2_arm64.7z", &seven_zip_tool()},       // ARM64 filter
    {"7z/la_7zip_deflate_arm64.7z", &seven_zip_tool()},     // ARM64 filter
    {"7z/la_7zip_lzma2_riscv.7z", &seven_zip_tool()},       // RISC-V filter
    {"7z/cc_bla.noendheaderoffset.7z", &seven_zip_tool()},  // no offset to its header: no member read
    {"cab/la_cab_lzx_16bit.cab", &cabextract_tool()},       // LZX libarchive misreads
};

bool refused_by_this_machine(const std::string& archive) {
  if (library_gaps.count(archive) != 0) return true;
  const auto reader = second_reader_reads.find(archive);
  return reader != second_reader_reads.end() && installed(*reader->second).empty();
}

// libarchive 3.6.2 takes this must-fail cabinet as good; nothing here can
// tell (its LZX history is invalid, its output plausible).
const std::set<std::string> library_accepts = {"cab/la_cab_lzx_invalid_history.cab"};

// The manifest's link rows miss this archive's two symlinks.
const std::set<std::string> unlisted_links = {"lzh/la_lha_header0.lzh"};

// Rows whose listed content is the empty file a tool without the RAR codec
// wrote: the member's content (as bsdtar and unar give it) instead.
const std::map<std::pair<std::string, std::string>, std::string> corrected_content = {
    {{"rar/la_rar_encryption_partially.rar", "bar.txt"},
     "7113d093a90b4a5cbac15a3bc8e85efbac50556c2a1f58f70a283cb2c373f1d5"},  // "data of bar.txt\n"
};

std::string folder_of(const std::string& archive) {
  return archive.substr(0, archive.find('/'));
}

bool is_link(const manifest_row& row) {
  return row.method_name == "symlink" || row.method_name == "hardlink";
}
bool is_special(const manifest_row& row) {
  return row.method_name == "fifo" || row.method_name == "device";
}
bool has_content(const manifest_row& row) {
  return row.expect == "ok" && row.sha256 != "-" && !row.sha256.empty();
}

// Whether `wanted` is contained in `have` as a multiset.
bool contains_all(std::vector<std::string> have, const std::vector<std::string>& wanted) {
  for (const auto& hash : wanted) {
    const auto at = std::find(have.begin(), have.end(), hash);
    if (at == have.end()) return false;
    have.erase(at);
  }
  return true;
}

bool named_in(const std::vector<std::string>& evidence, const std::string& member) {
  return std::any_of(evidence.begin(), evidence.end(),
                     [&](const std::string& text) { return text.find(member) != std::string::npos; });
}

void check_archive(const std::string& archive, const std::vector<manifest_row>& rows) {
  SCOPED_TRACE(archive);
  const fs::path file = fixture_path(archive);
  ASSERT_TRUE(fs::exists(file));
  temp_folder temp("unpack-fixture");
  const unpack_result result = unpack(KRONDELL_UNPACK_EXE, file, temp.path() / "OUT");
  EXPECT_EQ(result.left.symlinks + result.left.folders, 0u);

  if (library_accepts.count(archive) != 0) return;
  const bool refused = refused_folders.count(folder_of(archive)) != 0 || refused_by_this_machine(archive);
  if (refused) {
    EXPECT_NE(result.code, 0);
    if (refused_folders.count(folder_of(archive)) != 0) {
      EXPECT_TRUE(result.left.clean.empty());
    }
    return;
  }
  std::vector<std::string> good;
  std::size_t links = 0;
  bool any_bad = false;
  bool damaged = false;
  for (const auto& row : rows) {
    const auto corrected = corrected_content.find({archive, row.member});
    if (has_content(row)) good.push_back(corrected != corrected_content.end() ? corrected->second : row.sha256);
    links += is_link(row) ? 1 : 0;
    any_bad |= row.expect != "ok" || is_special(row);
    damaged |= row.expect == "fail";
  }
  EXPECT_TRUE(contains_all(result.left.clean, good)) << "a listed member is missing or differs";
  // Beyond the listed contents only links' target texts (and, from a
  // damaged archive, the members before the damage, which it does not list).
  if (!damaged && unlisted_links.count(archive) == 0) {
    EXPECT_LE(result.left.clean.size(), good.size() + links);
  }
  if (!any_bad) {
    // A sound archive that holds no file says so (status 4).
    EXPECT_EQ(result.code, good.empty() && links == 0 ? 4 : 0);
    EXPECT_TRUE(result.left.evidence.empty());
    return;
  }
  EXPECT_NE(result.code, 0);
  // Evidence beside what was unpacked; an empty folder with the exit code
  // says it alone. A tool that died (libarchive 3.6.2 frees a bad pointer
  // on la_cab_lzx_oob.cab: a signal in a release build, a report and exit
  // status 1 under ASan) leaves the evidence it made first, alone.
  if (!result.died()) {
    EXPECT_EQ(result.left.evidence.empty(), result.left.clean.empty());
  } else {
    EXPECT_FALSE(result.left.evidence.empty());
  }
  for (const auto& row : rows)
    if ((row.expect != "ok" || is_special(row)) && row.member != "-" && !result.left.clean.empty()) {
      EXPECT_TRUE(named_in(result.left.evidence, row.member)) << row.member << " not named in the evidence";
    }
}

// One test a format folder, so CTest spreads them over its jobs.
class UnpackFormats : public ::testing::TestWithParam<std::string> {};

TEST_P(UnpackFormats, EveryManifestArchive) {
  const manifest_by_archive archives = group_by_archive(repository_manifest(formats_manifest));
  ASSERT_FALSE(archives.empty());
  std::size_t checked = 0;
  for (const auto& [archive, rows] : archives) {
    if (folder_of(archive) != GetParam()) continue;
    check_archive(archive, rows);
    ++checked;
  }
  EXPECT_GT(checked, 0u);
}

INSTANTIATE_TEST_SUITE_P(Folders, UnpackFormats, ::testing::ValuesIn(unpack_folders),
                         [](const ::testing::TestParamInfo<std::string>& folder) { return folder.param; });

// Every archive of the manifest is in a folder one of the tests above reads,
// or goes to another tool.
TEST(UnpackFormatsFolders, EveryArchiveIsRead) {
  std::size_t read = 0;
  for (const auto& [archive, rows] : group_by_archive(repository_manifest(formats_manifest))) {
    const bool ours = unpack_folders.count(folder_of(archive)) != 0;
    EXPECT_TRUE(ours || folder_of(archive) == "pak") << archive;
    read += ours ? 1 : 0;
  }
  EXPECT_GT(read, 250u);
}

}  // namespace
}  // namespace krondell::test
