// DIRS.TXT: which directories a run watches and what the rewrite keeps.
#include <gtest/gtest.h>

#include <string>

#include "support/board.h"

namespace krondell::test {
namespace {

struct dirs_case {
  const char* name;
  std::string dirs;
  std::string rewritten;
};

// Nothing waits in the watched folders, so a run only reads and rewrites.
TEST(DirList, RewriteKeepsWhatItDoesNotAccept) {
  const dirs_case cases[] = {
      {"missing drive dropped", "c:\\files\nd:\\nothere\nc:\\upload\n", "C:\\FILES\r\nC:\\UPLOAD\r\n"},
      {"missing folder dropped", "c:\\files\nc:\\gone\nc:\\upload", "C:\\FILES\r\nC:\\UPLOAD\r\n"},
      {"empty line ends the list", "c:\\files\nc:\\upload\n\nc:\\later\nd:\\x\n",
       "C:\\FILES\r\nC:\\UPLOAD\r\n\r\nc:\\later\r\nd:\\x\r\n"},
      {"drive not ready stays in its place", "c:\\files\na:\\up\nc:\\upload\n",
       "C:\\FILES\r\na:\\up\r\nC:\\UPLOAD\r\n"},
  };
  for (const dirs_case& c : cases) {
    SCOPED_TRACE(c.name);
    board b;
    b.add_real_tools();
    b.write_chain();
    b.mkdir("C:\\FILES");
    b.mkdir("C:\\UPLOAD");
    b.put("C:\\LATER\\GAME.ZIP");
    b.write_dirs(c.dirs);
    run_options options;
    options.drives = "C=" + b.drive + ";A=" + b.root + "/floppy";
    const run_result result = b.run_after_title(options);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(b.dirs(), c.rewritten);
    EXPECT_TRUE(host_is_folder(b.host("C:\\BBS\\SCANNED")));
  }
}

TEST(DirList, SixtyFourOfSeventyAccepted) {
  board b;
  b.add_real_tools();
  b.add_fake_tools();
  b.write_chain();
  std::string dirs;
  std::string rewritten;
  for (int index = 0; index < 70; ++index) {
    std::string name(1, 'D');
    name += std::to_string(100 + index);
    b.mkdir("C:\\" + name);
    dirs += "c:\\d" + std::to_string(100 + index) + "\n";
    rewritten += (index < 64 ? "C:\\" + name : "c:\\d" + std::to_string(100 + index)) + "\r\n";
  }
  b.put("C:\\D164\\GAME.ZIP");  // the 65th: never watched
  b.write_dirs(dirs);
  const run_result result = b.run_after_title();
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(b.calls(), "");
  EXPECT_EQ(b.dirs(), rewritten);
}

TEST(DirList, NothingUsableLeavesTheFileAlone) {
  board b;
  b.add_real_tools();
  b.write_chain();
  const std::string dirs = "c:\\gone\nd:\\nothere\n";
  b.write_dirs(dirs);
  const run_result result = b.run();
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(after_reading(result.out), "");
  EXPECT_EQ(b.dirs(), dirs);
}

TEST(DirList, DiskFullKeepsTheOldFile) {
  board b;
  b.add_real_tools();
  b.write_chain();
  b.mkdir("C:\\FILES");
  std::string dirs;
  for (int line = 0; line < 12; ++line) dirs += "c:\\files\n";
  b.write_dirs(dirs);
  run_options options;
  options.file_size_limit = 64;
  const run_result result = b.run_after_title(options);
  EXPECT_EQ(result.out, "Error writing DIRS.TXT\n");
  EXPECT_EQ(b.dirs(), dirs);
}

TEST(DirList, DiskFullKeepsTheOldLog) {
  board b;
  b.add_real_tools();
  b.write_chain();
  b.put("C:\\A\\1.ZIP");
  b.put("C:\\B\\2.ZIP");
  b.write_dirs("C:\\A\r\nC:\\B\r\n");
  const std::string old_log = "c:\\a\\1.zip\nc:\\b\\2.zip\n";
  b.put("C:\\BBS\\SCANNED\\KRONDELL.001", old_log);
  // The pruned lines (24 bytes) fit; the regrouped log (26 bytes) does not.
  run_options options;
  options.file_size_limit = 25;
  const run_result result = b.run_after_title(options);
  EXPECT_EQ(result.out, "Error writing C:\\BBS\\SCANNED\\KRONDELL.001\n");
  EXPECT_EQ(b.log(), old_log);
}

}  // namespace
}  // namespace krondell::test
