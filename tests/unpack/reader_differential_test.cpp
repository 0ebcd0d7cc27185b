// Each second reader against UNPACK.EXE over every archive of its kinds in
// the fixtures: the collection's and this repository's here, the shared
// folder's GPL and LGPL ones and other projects' (outside/) in the
// FromShared suite. Where both read an archive, every file the reader
// wrote is among UNPACK's, byte for byte (UNPACK keeps links as their
// text); where only one of them reads it, the archive is listed below
// with the reason, so a new refusal on either side fails the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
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

enum class kind { rar, seven_zip, cab, other };

kind kind_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  char head[8] = {};
  in.read(head, sizeof head);
  if (std::memcmp(head, "Rar!\x1a\x07", 6) == 0) return kind::rar;
  if (std::memcmp(head, "7z\xbc\xaf\x27\x1c", 6) == 0) return kind::seven_zip;
  if (std::memcmp(head, "MSCF\0\0\0\0", 8) == 0) return kind::cab;
  return kind::other;
}

struct reader_case {
  const reader_tool* tool;
  std::set<kind> kinds;
  // Archives UNPACK.EXE does not read clean and the reader does, and why.
  std::map<std::string, std::string> unpack_refuses;
  // Archives UNPACK.EXE reads clean and the reader does not, and why.
  std::map<std::string, std::string> reader_refuses;
  // Archives both read whose files differ, and why.
  std::map<std::string, std::string> differ;
};

const reader_case& case_of(const reader_tool& tool);

// Where an archive is, by the name the tables use: the collection's
// manifest path, "readers/NAME", or "outside/FOLDER/NAME".
fs::path location(const std::string& name) {
  if (name.starts_with("readers/")) return test_fixtures() / name;
  if (name.starts_with("outside/")) return shared_fixtures() / name;
  return fixture_path(name);
}

std::vector<std::string> repository_archives() {
  std::set<std::string> names;
  for (const auto& row : repository_manifest(formats_manifest)) names.insert(row.archive);
  for (const auto& item : fs::directory_iterator(test_fixtures() / "readers"))
    names.insert("readers/" + item.path().filename().string());
  return {names.begin(), names.end()};
}

std::vector<std::string> shared_archives() {
  std::set<std::string> names;
  for (const auto& row : shared_only_manifest(formats_manifest)) names.insert(row.archive);
  for (const auto& item : fs::recursive_directory_iterator(shared_fixtures() / "outside"))
    if (item.is_regular_file()) names.insert(item.path().lexically_relative(shared_fixtures()).generic_string());
  return {names.begin(), names.end()};
}

// Whether `inner` is contained in `outer` as a multiset.
bool within(std::vector<std::string> outer, const std::vector<std::string>& inner) {
  for (const auto& hash : inner) {
    const auto at = std::find(outer.begin(), outer.end(), hash);
    if (at == outer.end()) return false;
    outer.erase(at);
  }
  return true;
}

void compare_over(const reader_tool& tool, const std::vector<std::string>& archives) {
  if (installed(tool).empty()) GTEST_SKIP() << tool.label << " is not installed (scripts/packages.sh installs it)";
  const reader_case& table = case_of(tool);
  std::size_t compared = 0;
  for (const auto& name : archives) {
    const fs::path file = location(name);
    if (table.kinds.count(kind_of(file)) == 0) continue;
    SCOPED_TRACE(name);
    temp_folder temp("reader-differential");
    const unpack_result ours = unpack(KRONDELL_UNPACK_EXE, file, temp.path() / "OUT");
    const reader_output theirs = run_reader(tool, file, temp.path() / "READER");
    // Status 4: a sound archive that holds no file, read whole.
    const bool ours_clean = (ours.code == 0 || ours.code == 4) && ours.left.evidence.empty();
    const bool theirs_clean = theirs.code == 0 && theirs.others == 0;
    const bool listed_ours = table.unpack_refuses.count(name) != 0;
    const bool listed_theirs = table.reader_refuses.count(name) != 0;
    const bool listed_differ = table.differ.count(name) != 0;
    ++compared;
    if (ours_clean && theirs_clean) {
      const bool same =
          within(ours.left.clean, theirs.files) && ours.left.clean.size() <= theirs.files.size() + theirs.links;
      EXPECT_EQ(same, !listed_differ) << (same ? "listed as differing, but the same" : "the files differ");
      EXPECT_FALSE(listed_ours || listed_theirs) << "listed as refused, but both read it";
    } else if (theirs_clean) {
      EXPECT_TRUE(listed_ours) << tool.label << " reads it, UNPACK.EXE does not (exit " << ours.code << ")";
    } else if (ours_clean) {
      EXPECT_TRUE(listed_theirs) << "UNPACK.EXE reads it, " << tool.label << " does not (exit " << theirs.code << ")";
    } else {
      EXPECT_FALSE(listed_ours || listed_theirs) << "listed as read by one, but neither reads it";
    }
  }
  EXPECT_GT(compared, 0u);
}

TEST(ReaderDifferential, SevenZip) {
  compare_over(seven_zip_tool(), repository_archives());
}
TEST(ReaderDifferential, Unar) {
  compare_over(unar_tool(), repository_archives());
}
TEST(ReaderDifferential, Cabextract) {
  compare_over(cabextract_tool(), repository_archives());
}

TEST(ReaderDifferentialFromShared, SevenZip) {
  KRONDELL_NEED_SHARED_FIXTURES();
  compare_over(seven_zip_tool(), shared_archives());
}
TEST(ReaderDifferentialFromShared, Unar) {
  KRONDELL_NEED_SHARED_FIXTURES();
  compare_over(unar_tool(), shared_archives());
}
TEST(ReaderDifferentialFromShared, Cabextract) {
  KRONDELL_NEED_SHARED_FIXTURES();
  compare_over(cabextract_tool(), shared_archives());
}

const reader_case& case_of(const reader_tool& tool) {
  static const reader_case seven_zip{
      &seven_zip_tool(),
      {kind::seven_zip, kind::cab},
      {},
      {
          {"cab/la_cab_lzx_16bit.cab", "7-Zip 26.02 finds a data error in its LZX stream; cabextract reads it"},
          {"cab/la_cab_lzx_invalid_history.cab",
           "libarchive's must-fail LZX sample, which libarchive 3.6.2 takes as good (formats_fixture_test)"},
          {"outside/cabx/dirwalk-vulns.cab", "names that climb out of the folder: 7-Zip refuses them"},
          {"outside/py7zr/longpath.7z", "a name longer than the file system takes: 7-Zip cannot create it"},
      },
      {}};
  static const reader_case unar{
      &unar_tool(),
      {kind::rar},
      {
          {"rar/la_rar5_different_window_size.rar", "damaged (libarchive's must-fail sample): unar writes nothing"},
          {"rar/la_rar_overflow.rar", "damaged (must-fail): unar writes its member at another size than listed"},
          {"outside/rarfile/rar3-comment-psw.rar", "both members encrypted: unar writes them empty"},
          {"outside/unarcrs/rar_multi_unarc.part1.rar", "the first of several volumes: unar writes nothing"},
      },
      {
          {"rar/la_rar5_solid.rar", "solid RAR 5: unar 1.10.1 decodes it wrong"},
          {"rar/sc_Rar5.rar", "RAR 7's algorithm: unar 1.10.1 has no decoder for it"},
          {"rar/sk_testfile.rar5.rr.rar", "RAR 7's algorithm: unar 1.10.1 has no decoder for it"},
          {"outside/rarfile/rar5-versions.rar", "RAR 5 file versions: unar 1.10.1 cannot parse the headers"},
          {"outside/rarfile/rar5-symlink-unix.rar", "RAR 5 symlinks: unar 1.10.1 cannot parse the headers"},
          {"outside/rarfile/rar5-evil-symlink-traversal.rar", "a file behind a link that climbs out: unar refuses"},
      },
      {}};
  static const reader_case cabextract{
      &cabextract_tool(),
      {kind::cab},
      {},
      {{"cab/la_cab_lzx_invalid_history.cab", "libarchive's must-fail LZX sample: cabextract rejects it"}},
      {{"outside/cabx/dirwalk-vulns.cab",
        "names that come to the same path (four called x): cabextract writes each over the last, UNPACK keeps all"}}};
  if (&tool == &seven_zip_tool()) return seven_zip;
  if (&tool == &unar_tool()) return unar;
  return cabextract;
}

}  // namespace
}  // namespace krondell::test
