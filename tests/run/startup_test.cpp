// The start of a run: usage, the title box, the scratch directory and the
// chain file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "run_mark.h"
#include "support/board.h"

namespace krondell::test {
namespace {

// The box as a pipe receives it: every line ends with its box character in
// column 56.
std::string expected_title_box() {
  const std::string indent(25, ' ');
  const std::string rule(29, '\xCD');
  const std::string blank(29, ' ');
  std::string box(7, '\n');
  box += indent + "\xC9" + rule + "\xBB\n";
  box += indent + "\xBA" + blank + "\xBA\n";
  for (const char* row : {"          KRONDELLE          ", " The Vendrosic Virus Checker ",
                          "      For The WWIV BBS       ", "        by ~Brackwen         ",
                          "         Version 1.8         "})
    box += indent + "\xBA" + row + "\xBA\n";
  box += indent + "\xBA" + blank + "\xBA\n";
  box += indent + "\xC8" + rule + "\xBC\n\n";
  return box;
}

// Too few arguments, also for the hook's form, which needs the upload, and
// the watch's.
TEST(Startup, TooFewArgumentsPrintTheUsage) {
  const std::vector<std::string> too_few[] = {
      {"C:\\WORK"}, {"--upload", "C:\\WORK", "C:\\BBS"}, {"--watch", "C:\\WORK"}};
  for (const std::vector<std::string>& arguments : too_few) {
    SCOPED_TRACE(arguments.front());
    board b;
    run_options options;
    options.arguments = arguments;
    const run_result result = b.run(options);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out,
              "\n\n\nMissing Command Line Arguments\n\nUsage:    Krondell [path1] [path2]\n"
              "          Krondell --upload [path1] [path2] [upload]\n"
              "          Krondell --watch [path1] [path2] [upload]\n\n"
              "Check document file for details ...\n");
  }
}

TEST(Startup, TitleBoxBytesThroughAPipe) {
  board b;
  b.add_real_tools();
  const run_result result = b.run();
  const std::string box = expected_title_box();
  ASSERT_GE(result.out.size(), box.size());
  EXPECT_EQ(result.out.substr(0, box.size()), box);
  std::size_t start = 7;
  for (int line = 0; line < 9; ++line) {
    const std::size_t end = result.out.find('\n', start);
    EXPECT_EQ(end - start, 56u) << "box line " << line;
    start = end + 1;
  }
}

struct scratch_case {
  const char* name;
  const char* scratch;
  void (*prepare)(const board&);
  const char* expected;  // the output after the title box; nullptr: validation passes
};

void nothing(const board&) {}
void work_holds_file(const board& b) { b.put("C:\\WORK\\LEFT.ZIP"); }
void work_holds_read_only_file(const board& b) {
  b.put("C:\\WORK\\LEFT.ZIP");
  chmod(b.host("C:\\WORK\\LEFT.ZIP").c_str(), 0444);
}
void work_holds_hidden_file(const board& b) { b.put("C:\\WORK\\.hidden"); }
void work_holds_folder(const board& b) { b.mkdir("C:\\WORK\\SUB"); }
void tmp_holds_file(const board& b) { b.put("C:\\HOME\\TMP\\LEFT.TXT"); }
void root_is_empty(const board& b) {
  remove_host_tree(b.host("C:\\WORK"));
  remove_host_tree(b.home);
}

TEST(Startup, ScratchDirectory) {
  const std::string not_empty = "Disk or directory used for scanning, not empty\n";
  const scratch_case cases[] = {
      {"empty drive", "C:", root_is_empty, nullptr},
      {"drive not ready", "A:", nothing, "DRIVE NOT READY\nError finding A:\\\n"},
      {"unmapped drive", "Q:", nothing, nullptr},
      {"folder with a file", "C:\\WORK", work_holds_file, not_empty.c_str()},
      {"read-only file", "C:\\WORK", work_holds_read_only_file, not_empty.c_str()},
      {"hidden file only", "C:\\WORK", work_holds_hidden_file, nullptr},
      {"subfolder only", "C:\\WORK", work_holds_folder, nullptr},
      {"trailing backslash", "C:\\WORK\\", nothing, "Error finding C:\\WORK\\\n"},
      {"folder named TMP", "TMP", tmp_holds_file, not_empty.c_str()},
  };
  const std::string box = expected_title_box();
  for (const scratch_case& c : cases) {
    SCOPED_TRACE(c.name);
    board b;
    b.add_real_tools();
    c.prepare(b);
    b.write_chain();
    b.write_dirs("C:\\NOTHERE\n");
    const std::string current = host_is_folder(b.home) ? b.home : b.drive;
    run_options options;
    options.arguments = {c.scratch, "C:\\BBS"};
    options.drives = "C=" + b.drive + ";A=" + b.root + "/missing";
    options.current_folder = current;
    const run_result result = b.run(options);
    EXPECT_EQ(result.status, 0);
    ASSERT_EQ(result.out.substr(0, box.size()), box);
    const std::string rest = result.out.substr(box.size());
    if (c.expected != nullptr) {
      EXPECT_EQ(rest, c.expected);
      EXPECT_FALSE(host_exists(b.host("C:\\BBS\\SCANNED")));
    } else {
      // Past the scratch directory: the chain file is read, DIRS.TXT looked for.
      EXPECT_EQ(rest.substr(0, 23), "Reading directories ...") << rest;
    }
  }
}

// A run's mark, as the run writes it in its scratch folder.
std::string run_mark(const std::string& host, std::int64_t id, const std::string& start) {
  return "KRONDELL RUN\r\nHOST=" + host + "\r\nPID=" + std::to_string(id) + "\r\nPROCESS START=" + start +
         "\r\nRUN START=2024-05-01 12:00:00\r\n";
}

// No process has this id (past the largest a host gives).
constexpr std::int64_t id_of_no_process = 999999999;

// A scratch folder as a run that was stopped left it is emptied and the run
// goes on; anything else in it is refused as before, and stays. The tests
// run krondell as a process of its own: this test's process is another run
// that is still there.
TEST(Startup, ScratchFolderLeftByAStoppedRun) {
  const process_identity self = this_process();
  struct left_case {
    const char* name;
    std::string mark;  // the text of C:\WORK\_INUSE.TXT; none when empty and !empty_mark
    bool empty_mark;   // a mark with nothing in it
    bool mark_is_link;
    bool files;  // the upload's copy and the origin record beside it
    bool emptied;
  };
  const std::string stopped = run_mark(self.host, id_of_no_process, "7");
  const left_case cases[] = {
      {"killed run", stopped, false, false, true, true},
      {"killed run, nothing unpacked yet", stopped, false, false, false, true},
      {"its id given to another process since", run_mark(self.host, self.id, self.start + "0"), false, false, true, true},
      {"stopped as it made its mark", "", true, false, false, true},
      {"an empty mark beside files", "", true, false, true, false},
      {"the sysop's own files, no mark", "", false, false, true, false},
      {"a run still there", run_mark(self.host, self.id, self.start), false, false, true, false},
      {"a run still there, its start not kept", run_mark(self.host, self.id, ""), false, false, true, false},
      {"a run on another host", run_mark(self.host + "-other", id_of_no_process, "7"), false, false, true, false},
      {"a mark with a line more", stopped + "MORE=1\r\n", false, false, true, false},
      {"a mark with LF line ends", "KRONDELL RUN\nHOST=" + self.host + "\nPID=999999999\nPROCESS START=7\n"
                                   "RUN START=2024-05-01 12:00:00\n", false, false, true, false},
      {"a mark through a link", stopped, false, true, true, false},
  };
  const std::string box = expected_title_box();
  for (const left_case& c : cases) {
    SCOPED_TRACE(c.name);
    board b;
    b.add_real_tools();
    b.write_chain();
    b.write_dirs("C:\\NOTHERE\n");
    if (c.files) {
      b.put("C:\\WORK\\_UPL000.ZIP", "the upload's copy");
      b.put("C:\\WORK\\_ORIGIN.TXT", "U\t_UPL000.ZIP\tC:\\\\UP\\\\GAME.ZIP\r\n");
    }
    b.mkdir("C:\\WORK\\SUB");
    // What a second reader killed with its unpacker leaves: no upload's.
    if (c.files) b.put("C:\\WORK\\_READERS\\DEEP.COM", "a member of another upload");
    if (c.mark_is_link) {
      b.put("C:\\ELSEWHERE\\_INUSE.TXT", c.mark);
      std::filesystem::create_symlink(b.host("C:\\ELSEWHERE\\_INUSE.TXT"), b.host("C:\\WORK\\_INUSE.TXT"));
    } else if (!c.mark.empty() || c.empty_mark) {
      b.put("C:\\WORK\\_INUSE.TXT", c.mark);
    }
    const std::vector<std::string> left = host_names(b.host("C:\\WORK"));
    const run_result result = b.run();
    EXPECT_EQ(result.status, 0);
    ASSERT_EQ(result.out.substr(0, box.size()), box);
    const std::string rest = result.out.substr(box.size());
    if (c.emptied) {
      EXPECT_EQ(rest.substr(0, 70), "Emptied the scratch folder a stopped run left\nReading directories ...") << rest;
      // Folders were never the run's to empty, but the readers' own; the
      // run's mark went last.
      EXPECT_EQ(host_names(b.host("C:\\WORK")), std::vector<std::string>{"SUB"});
      EXPECT_TRUE(host_exists(b.host("C:\\BBS\\SCANNED")));
    } else {
      EXPECT_EQ(rest, "Disk or directory used for scanning, not empty\n");
      EXPECT_EQ(host_names(b.host("C:\\WORK")), left);
      if (c.mark_is_link) {
        EXPECT_EQ(read_host_file(b.host("C:\\ELSEWHERE\\_INUSE.TXT")), c.mark);
      }
      EXPECT_FALSE(host_exists(b.host("C:\\BBS\\SCANNED")));
    }
  }
}

// The chain file as WWIV 5 writes it: gfiles without a trailing separator,
// LF line ends but one CR LF, host paths on a C: that is the host's root.
// The sysop's log, new, is the inst-001.log WWIV merges into its daily log.
TEST(Startup, Wwiv5ChainFileOnTheHostRoot) {
  board b;
  b.add_real_tools();
  b.add_fake_tools();
  const std::string gfiles = b.root + "/gfiles";
  make_host_folders(gfiles);
  make_host_folders(b.root + "/up");
  write_host_file(b.root + "/up/GAME.ZIP", "zip");
  b.archive_holds("GAME.ZIP", "README.TXT");
  write_host_file(b.root + "/bbs/chain.txt", chain_text(board_form::wwiv5, gfiles, "/home/wwiv/data"));
  b.write_dirs(b.root + "/up\n");
  run_options options;
  options.arguments = {b.root + "/c/WORK", b.root + "/bbs"};
  options.unset_drives = true;
  const run_result result = b.run(options);
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(host_is_folder(gfiles + "/SCANNED")) << result.out;
  EXPECT_NE(read_host_file(gfiles + "/inst-001.log").find("No viruses found"), std::string::npos);
  EXPECT_FALSE(host_exists(gfiles + "/INST-001.LOG"));
  EXPECT_NE(read_host_file(gfiles + "/SCANNED/KRONDELL.001").find(shown_on_c(b.root + "/up") + "\\GAME.ZIP\r\n"),
            std::string::npos);
}

// A chain file the run cannot use stops it before anything is created or
// checked.
TEST(Startup, UnusableChainFiles) {
  struct chain_case {
    const char* name;
    std::string text;
    std::string expected;  // the output after the title box, up to its length
  };
  std::string lines_16;
  for (int line = 1; line <= 16; ++line) lines_16 += "x\n";
  const std::string long_base = "C:\\" + std::string(76, 'B') + "\\X";  // 81 characters
  const chain_case cases[] = {
      {"line 17 of 79 characters or more", lines_16 + long_base + "\nC:\\DATA\nsysop.log\n", "Path too long: C:\\BBB"},
      {"fewer than 17 lines", "one\ntwo\nthree\n", "Error reading C:\\BBS\\CHAIN.TXT\n"},
      {"no line 19", lines_16 + "C:\\BBS\nC:\\DATA\n", "Error reading C:\\BBS\\CHAIN.TXT\n"},
      {"empty line 19", lines_16 + "C:\\BBS\nC:\\DATA\n\nmore\n", "Error reading C:\\BBS\\CHAIN.TXT\n"},
  };
  const std::string box = expected_title_box();
  for (const chain_case& c : cases) {
    SCOPED_TRACE(c.name);
    board b;
    b.add_real_tools();
    b.add_fake_tools();
    b.put("C:\\BBS\\CHAIN.TXT", c.text);
    b.put("C:\\UP\\GAME.ZIP");
    b.write_dirs("C:\\UP\n");
    const run_result result = b.run();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out.substr(box.size(), c.expected.size()), c.expected);
    EXPECT_EQ(result.out.find("Reading directories"), std::string::npos);
    EXPECT_EQ(b.calls(), "");
    EXPECT_EQ(host_names(b.home), std::vector<std::string>{"DIRS.TXT"});
    EXPECT_FALSE(host_exists(b.host("C:\\BBS\\SCANNED")));
  }
}

}  // namespace
}  // namespace krondell::test
