// Each early stop of a run as the value its phase returns, and the run
// sequence that prints it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "chain_file.h"
#include "dir_list.h"
#include "support/fake_tool_runner.h"
#include "probes.h"
#include "run_sequence.h"
#include "support/board_form.h"
#include "support/unit_support.h"

namespace krondell::test {
namespace {

std::string chain_with(const std::string& line17, const std::string& line19) {
  std::string text;
  for (int line = 1; line <= 16; ++line) text += "x\n";
  return text + line17 + "\nline 18\n" + line19 + "\n";
}

TEST(EarlyStop, ChainFileValues) {
  const auto values = parse_chain_text(chain_with("c:\\bbs\\gfiles", "sysop.log"), "C:\\BBS\\CHAIN.TXT");
  ASSERT_TRUE(values.ok());
  EXPECT_EQ(values.value().base_dir, "C:\\BBS\\GFILES\\");
  EXPECT_EQ(values.value().sysop_log_name, "sysop.log");

  struct refused_case {
    const char* name;
    std::string text;
    stop_reason reason;
  };
  const refused_case cases[] = {
      {"empty file", "", stop_reason::unreadable},
      {"no line 19", chain_with("C:\\BBS\\", "").substr(0, 60), stop_reason::unreadable},
      {"empty line 19", chain_with("C:\\BBS\\", ""), stop_reason::unreadable},
  };
  for (const refused_case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto refused = parse_chain_text(c.text, "C:\\BBS\\CHAIN.TXT");
    // An ASSERT, so that the test ends here rather than ask an accepted result for its stop.
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.stop().reason, c.reason);
  }
}

// The chain file as each board writes it gives the gfiles folder under its
// DOS name, and the sysop's log in it under the name line 19 gives: the
// name a log made new gets, the one the board reads.
TEST(EarlyStop, ChainFileOfEachBoard) {
  struct board_case {
    const char* name;
    // A function, not a string: the WWIV 5 form names gfiles by its host path, which is known only
    // once the loop has made the run and its drive.
    std::function<std::string(const std::string& drive)> text;
    std::string log_path;
  };
  const board_case cases[] = {
      {"WWIV 5", [](const std::string& drive) { return chain_text(board_form::wwiv5, drive + "/bbs/gfiles", "d"); },
       "C:\\BBS\\GFILES\\inst-001.log"},
      {"DOS", [](const std::string&) { return chain_text(board_form::dos, "c:\\bbs\\gfiles\\", "d"); },
       "C:\\BBS\\GFILES\\SYSOP.LOG"},
      {"a log in lower case, a gfiles folder with no separator",
       [](const std::string&) { return chain_with("C:\\BBS\\gfiles", "sysop.log"); }, "C:\\BBS\\GFILES\\sysop.log"},
  };
  for (const board_case& c : cases) {
    SCOPED_TRACE(c.name);
    unit_run run;
    make_host_folders(run.drive + "/bbs/gfiles");
    write_host_file(run.drive + "/bbs/chain.txt", c.text(run.drive));
    // The files were written straight to the host, not through dos, so a listing taken earlier
    // would not show them.
    run.dos->listings().forget_all_folders();
    const auto values = read_chain_file(*run.dos, "C:\\BBS\\CHAIN.TXT");
    ASSERT_TRUE(values.ok());
    EXPECT_EQ(values.value().base_dir, "C:\\BBS\\GFILES\\");
    EXPECT_EQ(values.value().sysop_log_path, c.log_path);
  }
}

TEST(EarlyStop, DirectoryListPlan) {
  // Existing folders are watched and upper-cased, unreadable ones kept as
  // they are, missing ones dropped; the empty line ends the list.
  const auto fate = [](std::string_view dir) {
    // The match is case-sensitive, so the folder has to arrive spelled as in the list, before any
    // upper-casing.
    if (dir.find("gone") != std::string_view::npos) return dir_line_fate::dropped;
    if (dir.find("floppy") != std::string_view::npos) return dir_line_fate::kept;
    return dir_line_fate::accepted;
  };
  const dir_table_plan plan = plan_dir_table("c:\\up\nc:\\gone\na:\\floppy\nc:\\files\n\nc:\\after\n", fate);
  EXPECT_EQ(plan.dirs, (dir_table{"C:\\UP", "C:\\FILES"}));
  // The kept floppy line is in the text but not among the watched folders. Line ends are still
  // bare here; the DIRS.TXT that a run leaves has CR LF.
  EXPECT_EQ(plan.rewritten, "C:\\UP\na:\\floppy\nC:\\FILES\n\nc:\\after\n");
  // The last watched folder ends the reading; the rest stays as it was,
  // and what the list holds past it, up to its empty line, is known.
  std::string many;
  // Six more than can be watched, so exactly six must be reported beyond the limit; c:\after, past
  // the empty line, would make a seventh if it were counted.
  const std::size_t listed = max_watched_dirs + 6;
  for (std::size_t i = 0; i < listed; ++i) many += "c:\\d" + std::to_string(i) + "\n";
  many += "\nc:\\after\n";
  const dir_table_plan full = plan_dir_table(many, fate);
  EXPECT_EQ(full.dirs.size(), max_watched_dirs);
  const std::string last = std::to_string(max_watched_dirs - 1);
  const std::string first_beyond = std::to_string(max_watched_dirs);
  // Looking for the two neighbours as one string pins the place where upper-casing stops. Folders
  // count from 0, so with a limit of 4096 it would be C:\D4095 followed by c:\d4096.
  EXPECT_NE(full.rewritten.find("C:\\D" + last + "\nc:\\d" + first_beyond + "\n"), std::string::npos);
  ASSERT_EQ(full.beyond_limit.size(), 6u);
  // Folders past the limit are reported upper-cased, although their lines in the rewritten text
  // keep the case they had.
  EXPECT_EQ(full.beyond_limit.front(), "C:\\D" + first_beyond);
}

TEST(EarlyStop, ScratchDirectory) {
  unit_run run;
  make_host_folders(run.drive + "/WORK");
  run.dos->listings().forget_all_folders();
  // A status with no value means the check passed; a stop is present only when the run must end.
  EXPECT_FALSE(check_scratch_dir(*run.dos, "C:\\WORK").has_value());
  const step_status missing = check_scratch_dir(*run.dos, "C:\\NONE");
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->reason, stop_reason::not_found);
  EXPECT_EQ(missing->path, "C:\\NONE");
  write_host_file(run.drive + "/WORK/LEFT.TXT", "x");
  // WORK was looked at above while it was empty, and that listing must not answer for it now.
  run.dos->listings().forget_all_folders();
  const step_status full = check_scratch_dir(*run.dos, "C:\\WORK");
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->reason, stop_reason::scratch_not_empty);
}

// A whole run in-process, its output captured from a console of its own.
TEST(EarlyStop, RunSequencePrintsEachStop) {
  struct stop_case {
    const char* name;
    std::function<void(const std::string& drive)> arrange;
    std::vector<std::string> arguments;
    std::string said;
  };
  const auto board = [](const std::string& drive) {
    // Everything a run reads before DIRS.TXT, which is not made: with sound arguments the run gets
    // as far as the last case and stops there.
    make_host_folders(drive + "/WORK");
    make_host_folders(drive + "/HOME");
    std::string chain;
    for (int line = 1; line <= 16; ++line) chain += "x\n";
    write_host_file(drive + "/BBS/CHAIN.TXT", chain + "C:\\BBS\\\n18\nSYSOP.LOG\n");
  };
  // The pattern would bring it to 83. The case with 90 letters is different: its argument is
  // refused as it stands, before any pattern is added.
  const std::string deep = "C:\\" + std::string(76, 'W');  // 79 characters: no room for "\\*.*"
  const stop_case cases[] = {
      {"scratch drive not ready", board, {"krondell", "D:", "C:\\BBS"}, "DRIVE NOT READY\nError finding D:\\\n"},
      {"scratch path with no room for its pattern",
       [&board](const std::string& drive) {
         board(drive);
         // The folder does exist, so the stop comes from the length of the path and not from a
         // missing folder.
         make_host_folders(drive + "/" + std::string(76, 'W'));
       },
       {"krondell", deep, "C:\\BBS"}, "Path too long: " + deep + "\\*.*\nError finding " + deep + "\n"},
      {"too few arguments", board, {"krondell", "C:\\WORK"}, "Missing Command Line Arguments"},
      {"scratch folder missing", board, {"krondell", "C:\\NONE", "C:\\BBS"}, "Error finding C:\\NONE\n"},
      {"scratch argument too long", board, {"krondell", "C:\\" + std::string(90, 'W'), "C:\\BBS"},
       "Path too long: C:\\" + std::string(90, 'W') + "\n"},
      {"scratch folder not empty",
       [&board](const std::string& drive) {
         board(drive);
         write_host_file(drive + "/WORK/LEFT.TXT", "x");
       },
       {"krondell", "C:\\WORK", "C:\\BBS"}, "Disk or directory used for scanning, not empty\n"},
      {"chain file missing", board, {"krondell", "C:\\WORK", "C:\\NOBBS"}, "Error finding C:\\NOBBS\\CHAIN.TXT\n"},
      {"chain file missing for the report", board, {"krondell", "--report", "C:\\NOBBS"},
       "Error finding C:\\NOBBS\\CHAIN.TXT\n"},
      {"no DIRS.TXT", board, {"krondell", "C:\\WORK", "C:\\BBS"}, "Reading directories ...\nCan't find DIRS.TXT\n"},
  };
  for (const stop_case& c : cases) {
    SCOPED_TRACE(c.name);
    unit_run run(";D=/nonexistent/krondell-test-drive");  // mapped, never readable
    c.arrange(run.drive);
    run.dos->listings().forget_all_folders();
    fake_tool_runner tools(*run.dos, run.drive + "/WORK");
    // The run's console is standard output.
    testing::internal::CaptureStdout();
    const int status = run_krondell(*run.dos, tools, c.arguments);
    // Text still held in the run's console would miss the capture, so it is flushed before the
    // capture is read.
    run.dos->out().flush();
    const std::string said = testing::internal::GetCapturedStdout();
    // Each of these stops ends with status 0, so only the printed text tells them apart.
    EXPECT_EQ(status, 0);
    // A search, not a comparison, because a run may print other text around the message, as with
    // "Reading directories ..." before the missing DIRS.TXT.
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
  }
}

}  // namespace
}  // namespace krondell::test
