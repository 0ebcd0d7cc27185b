// The checked-files log across runs: the pass at the start of a run, the
// regrouping and sorting after each record.
#include <gtest/gtest.h>

#include <filesystem>

#include <string>

#include "support/board.h"

namespace krondell::test {
namespace {

// Follows the checked-files log through whole runs. prepare sets up a board up to its directory
// list; each test then adds files and, where needed, an old log before it starts a run. A run
// first drops lines whose files are gone, then takes a new file, records it, and regroups the log
// by directory in DIRS.TXT order with a blank line between groups. Each run reads the log the one
// before it left, so repeated runs on one board show whether lines are lost or doubled.
void prepare(const board& b, const std::string& dirs, bool with_sort = true) {
  b.add_real_tools(with_sort);
  b.add_fake_tools();
  b.write_chain();
  b.write_dirs(dirs);
}

TEST(ScannedLog, PassAtTheStartOfARun) {
  struct prune_case {
    const char* name;
    const char* dirs;
    std::vector<const char*> files;
    std::string log;
    std::string pruned;
  };
  const prune_case cases[] = {
      {"vanished file dropped", "C:\\UP\n", {"C:\\UP\\A.ZIP"}, "C:\\UP\\A.ZIP\nC:\\UP\\GONE.ZIP\n", "C:\\UP\\A.ZIP\r\n"},
      {"lower case upper-cased", "C:\\UP\n", {"C:\\UP\\A.ZIP"}, "c:\\up\\a.zip\n", "C:\\UP\\A.ZIP\r\n"},
      {"empty log stays empty", "C:\\UP\n", {"C:\\UP\\README.TXT"}, "", ""},
      {"hidden file dropped", "C:\\UP\n", {"C:\\UP\\A.ZIP", "C:\\UP\\.hidden"}, "C:\\UP\\A.ZIP\nC:\\UP\\.hidden\n",
       "C:\\UP\\A.ZIP\r\n"},
      {"groups apart", "C:\\A\nC:\\B\n", {"C:\\A\\1.ZIP", "C:\\B\\2.ZIP"}, "C:\\A\\1.ZIP\nC:\\B\\2.ZIP\n",
       "C:\\A\\1.ZIP\r\n\r\nC:\\B\\2.ZIP\r\n"},
  };
  for (const prune_case& c : cases) {
    SCOPED_TRACE(c.name);
    board b;
    prepare(b, c.dirs);
    for (const char* file : c.files) b.put(file);
    b.put("C:\\BBS\\SCANNED\\KRONDELL.001", c.log);
    // Without this the text file would itself be scanned and recorded, and the empty-log case
    // would not stay empty.
    write_host_file(b.home + "/KINDS.TXT", "* SKIP\r\n");  // README.TXT is passed over
    const run_result result = b.run_after_title();
    // The ZIP files are already in the log, so nothing is left to check and the log shows the
    // first pass alone.
    EXPECT_EQ(result.out, "No Compressed files found to scan\n");
    EXPECT_EQ(b.log(), c.pruned);
    // No tool was started, so an old log line is enough to keep a file from being unpacked again.
    EXPECT_EQ(b.calls(), "");
  }
}

// Directories C:\B then C:\A; C:\A\1.ZIP is new and gets recorded.
TEST(ScannedLog, SortedWithAndWithoutTheSortFilter) {
  struct sort_case {
    const char* name;
    bool with_sort;
    std::string log;
    bool sort_loses_lines = false;
  };
  // C:\B comes first since DIRS.TXT lists it first, not by the alphabet. In the second group the
  // new 1.ZIP is appended after 2.ZIP, and only a working sort filter puts it ahead.
  const sort_case cases[] = {
      {"sort filter", true, "C:\\B\\9.ZIP\r\n\r\nC:\\A\\1.ZIP\r\nC:\\A\\2.ZIP\r\n"},
      {"no sort filter", false, "C:\\B\\9.ZIP\r\n\r\nC:\\A\\2.ZIP\r\nC:\\A\\1.ZIP\r\n"},
      // A filter whose output lacks lines (it died, or the disk filled up):
      // the group keeps its lines, unsorted.
      {"sort filter that loses lines", true, "C:\\B\\9.ZIP\r\n\r\nC:\\A\\2.ZIP\r\nC:\\A\\1.ZIP\r\n", true},
  };
  for (const sort_case& c : cases) {
    SCOPED_TRACE(c.name);
    board b;
    prepare(b, "C:\\B\nC:\\A\n", c.with_sort);
    if (c.sort_loses_lines) {
      std::filesystem::remove(b.tools + "/SORT.EXE");
      // Passes on just the first line. The C:\A group has two, so the output is short by one and
      // must not replace the group.
      write_host_file(b.tools + "/SORT.EXE", "#!/bin/sh\nhead -n 1\n");
      std::filesystem::permissions(b.tools + "/SORT.EXE", std::filesystem::perms::owner_all);
    }
    for (const char* file : {"C:\\A\\1.ZIP", "C:\\A\\2.ZIP", "C:\\B\\9.ZIP"}) b.put(file);
    b.archive_holds("1.ZIP", "README.TXT");
    // The groups stand in the opposite order to DIRS.TXT and 1.ZIP is missing, so the run has to
    // record, regroup and sort.
    b.put("C:\\BBS\\SCANNED\\KRONDELL.001", "C:\\A\\2.ZIP\nC:\\B\\9.ZIP\n");
    const run_result result = b.run_after_title();
    EXPECT_NE(result.out.find("\n\nSorting Krondell.001 ....\n"), std::string::npos) << result.out;
    EXPECT_EQ(b.log(), c.log);
    // DIRS.TXT was there before the run, so a list of just this name shows the temporary files
    // were removed, also after the failed sort.
    EXPECT_EQ(host_names(b.home), std::vector<std::string>{"DIRS.TXT"});  // no sort files left
  }
}

TEST(ScannedLog, NestedDirectoriesEachLineOnce) {
  board b;
  // The first path is a prefix of the second, so a plain prefix test would put the files of NEW in
  // both groups.
  prepare(b, "C:\\FILES\nC:\\FILES\\NEW\n");
  std::string expected;
  for (const char* name : {"A1", "A2", "A3", "A4", "A5"}) {
    b.put(std::string("C:\\FILES\\") + name + ".ZIP");
    b.archive_holds(std::string(name) + ".ZIP", "README.TXT");
    expected += std::string("C:\\FILES\\") + name + ".ZIP\r\n";
  }
  expected += "\r\n";
  for (const char* name : {"B1", "B2", "B3", "B4", "B5"}) {
    b.put(std::string("C:\\FILES\\NEW\\") + name + ".ZIP");
    b.archive_holds(std::string(name) + ".ZIP", "README.TXT");
    expected += std::string("C:\\FILES\\NEW\\") + name + ".ZIP\r\n";
  }
  // A run records one new file, so the ten archives need ten runs, with a regrouping after each.
  for (int run = 0; run < 10; ++run) {
    SCOPED_TRACE(run);
    const run_result result = b.run_after_title();
    EXPECT_NE(result.out.find("Sorting Krondell.001"), std::string::npos) << result.out;
  }
  EXPECT_EQ(b.log(), expected);
  // The eleventh run finds every file logged, and its pass over the log must leave the text as it
  // was.
  EXPECT_EQ(b.run_after_title().out, "No Compressed files found to scan\n");
  EXPECT_EQ(b.log(), expected);
}

}  // namespace
}  // namespace krondell::test
