// DIRS.TXT: which directories a run watches and what the rewrite keeps.
#include <gtest/gtest.h>

#include <string>

#include "support/board.h"

namespace krondell::test {
namespace {

// Runs the program against boards built on disk and compares what DIRS.TXT, the log and the output
// hold afterwards. Each test sets up its folders, tools, chain file and DIRS.TXT first, since the
// run reads them as it finds them. The rewrite cases hold the list as written and the list
// expected back; the later tests cover the folder limit and writes that fail part way.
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
    // Tells whether reading stops at the empty line: were C:\LATER watched, this ZIP would be
    // found and the output would not be empty.
    b.put("C:\\LATER\\GAME.ZIP");
    b.write_dirs(c.dirs);
    run_options options;
    // D: is left out of the map, so its lines count as a missing drive and go. A: is mapped, but
    // to a folder this test does not make, so its line stays as written.
    options.drives = "C=" + b.drive + ";A=" + b.root + "/floppy";
    const run_result result = b.run_after_title(options);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(b.dirs(), c.rewritten);
    EXPECT_TRUE(host_is_folder(b.host("C:\\BBS\\SCANNED")));
  }
}

// Boards with hundreds of file areas: every folder is watched up to the
// limit; those past it are named, not watched, and their log lines kept.
TEST(DirList, FoldersPastTheLimitAreNotWatchedAndTheirLinesKept) {
  board b;
  b.add_real_tools();
  b.add_fake_tools();
  b.write_chain();
  constexpr int limit = 4096;
  std::string dirs;
  std::string rewritten;
  // Built by appends: g++ 12 warns falsely about "literal" + std::string.
  const auto folder = [](const char* drive_and_letter, int index) {
    std::string path(drive_and_letter);
    // Adding 10000 gives every name five digits, D10000 to D14099, so no folder name is the start
    // of another and the searches below cannot match the wrong one.
    path += std::to_string(10000 + index);
    return path;
  };
  for (int index = 0; index < limit + 4; ++index) {
    b.mkdir(folder("C:\\D", index));
    dirs += folder("c:\\d", index) + "\n";
    // Index 4095 is the last to be upper-cased; from 4096 on a line keeps its lower case, though
    // its line end still becomes CR LF.
    rewritten += (index < limit ? folder("C:\\D", index) : folder("c:\\d", index)) + "\r\n";
  }
  const std::string last_watched = folder("C:\\D", limit - 1);
  const std::string beyond = folder("C:\\D", limit);
  b.put(last_watched + "\\GAME.ZIP");
  b.put(beyond + "\\GAME.ZIP");  // never watched
  b.put(beyond + "\\OLD.ZIP");
  b.archive_holds("GAME.ZIP", "README.TXT");
  b.put("C:\\BBS\\SCANNED\\KRONDELL.001", beyond + "\\OLD.ZIP\r\n");
  b.write_dirs(dirs);
  const run_result result = b.run_after_title();
  EXPECT_NE(result.out.find("DIRS.TXT: 4 folders past the first 4096 are not watched\n"), std::string::npos)
      << result.out;
  EXPECT_NE(b.calls().find("(copy of " + last_watched + "\\GAME.ZIP)"), std::string::npos) << b.calls();
  EXPECT_EQ(b.calls().find(beyond), std::string::npos) << b.calls();
  EXPECT_EQ(b.dirs(), rewritten);
  EXPECT_NE(b.log().find(beyond + "\\OLD.ZIP\r\n"), std::string::npos) << "kept through the sort: " << b.log();
  EXPECT_NE(b.log().find(last_watched + "\\GAME.ZIP\r\n"), std::string::npos) << b.log();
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
  // Twelve rewritten lines of 10 bytes make 120, past the 64 allowed, so the write fails part way.
  // The 108 bytes of the old list must survive it.
  options.file_size_limit = 64;
  const run_result result = b.run_after_title(options);
  EXPECT_EQ(result.out, "Error writing DIRS.TXT\n");
  EXPECT_EQ(b.dirs(), dirs);
}

TEST(DirList, DiskFullKeepsTheOldLog) {
  board b;
  b.add_real_tools();
  b.write_chain();
  // The two files are in different folders so that regrouping puts a blank line between them, the
  // 2 bytes that take the log from 24 to 26.
  b.put("C:\\A\\1.ZIP");
  b.put("C:\\B\\2.ZIP");
  // At 12 bytes this list fits under the limit too, so the log is the only write that fails.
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
