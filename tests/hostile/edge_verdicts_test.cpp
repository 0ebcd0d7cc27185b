// The verdicts at the edges, on a board with the real tools: sound archives
// that hold no file read clean with the upload scanned and are not tried
// again; a program with a self-extractor's text is an archive only when
// ZIP data is there, and a damaged one is tried again; a missing unpacker
// is no check; the sysop's block names it, and the upload is checked once
// the program is there.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "hostile_board.h"
#include "support/fixtures.h"
#include "support/host_files.h"
#include "support/zip_builder.h"

namespace krondell::test {
namespace {

namespace fs = std::filesystem;

struct checked {
  verdict got = verdict::none;
  std::string sysop_log;
  std::string log;    // the checked-files log
  std::string retry;  // the retry list
};

checked check_upload(const board& b, const std::string& upload) {
  const run_result result = b.run_after_title();
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(sanitizer_reports(b), "");
  return {last_verdict(b.sysop_log(), "C:\\UP\\" + upload), b.sysop_log(), b.log(), b.retry_list()};
}

void set_up(const board& b) {
  add_wrapped_real_tools(b);
  b.write_chain();
  b.write_dirs("C:\\UP\r\n");
  b.put("C:\\BBS\\SCANNED\\KRONDELL.001", "");
}

checked check_on_board(const std::string& upload, const std::string& bytes) {
  board b;
  set_up(b);
  b.put("C:\\UP\\" + upload, bytes);
  return check_upload(b, upload);
}

// An ARJ of one member cut to its main header and the end-of-archive mark.
std::string empty_arj() {
  const std::string arj = made_with("arj a -y GAME.ARJ MEMBER.COM", "GAME.ARJ");
  if (arj.size() < 4) return {};
  const std::size_t basic = static_cast<unsigned char>(arj[2]) | static_cast<unsigned char>(arj[3]) << 8;
  return arj.substr(0, 4 + basic + 4 + 2) + std::string("\x60\xea\x00\x00", 4);
}

TEST(EdgeVerdicts, SoundArchivesHoldingNoFileReadClean) {
  const std::string empty_tar = made_with("tar cf EMPTY.TAR -T /dev/null", "EMPTY.TAR");
  struct row {
    const char* upload;
    std::string bytes;
  };
  const row rows[] = {
      {"EMPTY.ARC", std::string("\x1a\x00", 2)},
      {"EMPTY.ARJ", empty_arj()},
      {"EMPTY.TAR", empty_tar},
      {"EMPTY.7Z", read_host_file(fixture_path("7z/la_7zip_empty_archive.7z").string())},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.upload);
    if (r.bytes.empty()) {
      std::cout << "skipped " << r.upload << ": its archiver is not installed\n";
      continue;
    }
    const checked result = check_on_board(r.upload, r.bytes);
    EXPECT_EQ(result.got, verdict::clean) << result.sysop_log;
    EXPECT_EQ(result.log, "C:\\UP\\" + std::string(r.upload) + "\r\n");
    EXPECT_EQ(result.retry, "");
  }
  // Damaged, they never read clean.
  EXPECT_NE(check_on_board("CUT.ARC", std::string("\x1a", 1)).got, verdict::clean);
  const std::string arj = empty_arj();
  if (!arj.empty()) {
    EXPECT_NE(check_on_board("CUT.ARJ", arj.substr(0, arj.size() - 3)).got, verdict::clean);
  }
}

TEST(EdgeVerdicts, SelfExtractorText) {
  const std::string text = std::string("Self-Extract ") + "Utility";
  const std::string program = "MZ" + std::string(3000, '\x01') + text + std::string(3000, '\x02');
  const std::string zip = make_zip({{"README.TXT", "a clean text", false, false, true}});
  // No archive data: a program, scanned as itself.
  EXPECT_EQ(check_on_board("TOOL.EXE", program).got, verdict::clean);
  EXPECT_EQ(check_on_board("TOOL.EXE", program + eicar()).got, verdict::possible_virus);
  // Its archive data damaged: no check, tried again.
  const checked damaged = check_on_board("SETUP.EXE", program + zip.substr(0, zip.size() / 2));
  EXPECT_EQ(damaged.got, verdict::unable) << damaged.sysop_log;
  EXPECT_EQ(damaged.log, "");
  EXPECT_EQ(damaged.retry, "C:\\UP\\SETUP.EXE\r\n");
  // Sound, it is unpacked.
  EXPECT_EQ(check_on_board("SETUP.EXE", program + zip).got, verdict::clean);
}

TEST(EdgeVerdicts, AMissingUnpackerIsNoCheck) {
  const std::string lzh = made_with("lha a GAME.LZH MEMBER.COM", "GAME.LZH");
  if (lzh.empty()) GTEST_SKIP() << "no lha";
  struct row {
    const char* upload;
    std::string bytes;
    const char* tool;
  };
  const row rows[] = {
      {"GAME.LZH", lzh, "UNPACK.EXE"},
      {"GAME.ZIP", make_zip({{"README.TXT", "a clean text"}}), "PKUNZIP.EXE"},
      {"OUTER.ZIP", make_zip({{"INNER.LZH", lzh}}), "UNPACK.EXE"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.upload);
    board b;
    set_up(b);
    const std::string wrapper = b.tools + "/" + r.tool;
    fs::rename(wrapper, b.root + "/kept");
    b.put("C:\\UP\\" + std::string(r.upload), r.bytes);
    const checked missing = check_upload(b, r.upload);
    EXPECT_EQ(missing.got, verdict::unable) << missing.sysop_log;
    EXPECT_NE(missing.sysop_log.find(std::string(r.tool) + " was not found"), std::string::npos) << missing.sysop_log;
    EXPECT_EQ(missing.log, "");
    EXPECT_EQ(missing.retry, "C:\\UP\\" + std::string(r.upload) + "\r\n");
    // The program back: the next run checks it.
    fs::rename(b.root + "/kept", wrapper);
    const checked found = check_upload(b, r.upload);
    EXPECT_EQ(found.got, verdict::clean) << found.sysop_log;
    EXPECT_EQ(found.log, "C:\\UP\\" + std::string(r.upload) + "\r\n");
  }
}

}  // namespace
}  // namespace krondell::test
