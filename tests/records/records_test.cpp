// The checked-files log's passes as functions over its lines, and its sort
// with a sort filter that misbehaves.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "support/fake_tool_runner.h"
#include "scanned_log.h"
#include "sort_lines.h"
#include "support/unit_support.h"

namespace krondell::test {
namespace {

TEST(LogLines, RegroupAndGroup) {
  const dir_table dirs = {"C:\\A", "C:\\B"};
  const std::string lines = "C:\\A\\1.ZIP\nC:\\A\\2.ZIP\nC:\\B\\3.ZIP\nC:\\A\\4.ZIP\nD:\\X.ZIP\n";
  EXPECT_EQ(regroup(lines, dirs), "C:\\A\\1.ZIP\nC:\\A\\2.ZIP\n\nC:\\B\\3.ZIP\n\nC:\\A\\4.ZIP\n\nD:\\X.ZIP\n");
  const auto groups = group_by_directory(lines_of_text(lines), dirs);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0], (log_lines{"C:\\A\\1.ZIP\n", "C:\\A\\2.ZIP\n", "C:\\A\\4.ZIP\n"}));
  EXPECT_EQ(groups[1], (log_lines{"C:\\B\\3.ZIP\n"}));
  // A line longer than a read is two pieces; the second is no file line.
  const log_lines long_line = pieces_of(std::string(79, 'Z') + "C:\\A\\5.ZIP\n");
  EXPECT_EQ(long_line.size(), 2u);
  EXPECT_EQ(long_line[1], "C:\\A\\5.ZIP\n");
}

TEST(LogSort, FilterOutputUsedOnlyWhenItHoldsTheGroup) {
  struct filter_case {
    const char* name;
    bool have_filter;
    std::string filter_output;  // what SORT leaves in TOSK2.TMP
    std::string expected_log;
  };
  const std::string sorted = "C:\\A\\1.ZIP\r\nC:\\A\\2.ZIP\r\n";
  const filter_case cases[] = {
      {"no filter: groups as they stand", false, "", "C:\\A\\2.ZIP\r\nC:\\A\\1.ZIP\r\n"},
      {"filter output sorted", true, sorted, sorted},
      {"filter output lost a line", true, "C:\\A\\1.ZIP\r\n", "C:\\A\\2.ZIP\r\nC:\\A\\1.ZIP\r\n"},
      {"filter output doubled a line", true, sorted + "C:\\A\\1.ZIP\r\n", "C:\\A\\2.ZIP\r\nC:\\A\\1.ZIP\r\n"},
  };
  for (const filter_case& c : cases) {
    SCOPED_TRACE(c.name);
    unit_run run;
    make_host_folders(run.drive + "/BBS");
    write_host_file(run.drive + "/BBS/LOG.001", "C:\\A\\2.ZIP\r\nC:\\A\\1.ZIP\r\n");
    run.dos->listings().forget_all_folders();
    fake_tool_runner tools(*run.dos, run.dos->drives().current_folder());
    if (c.have_filter) {
      tools.has_program("SORT.EXE");
      tools.unpacks("SORT < TOSK.TMP > TOSK2.TMP", {{"TOSK2.TMP", c.filter_output}});
    }
    const scanned_log log("C:\\BBS\\LOG.001", {"C:\\A"});
    testing::internal::CaptureStdout();
    const step_status sorted_log = log.sort(*run.dos, tools);
    run.dos->out().flush();
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Sorting Krondell.001 ...."), std::string::npos);
    EXPECT_FALSE(sorted_log.has_value());
    EXPECT_EQ(read_host_file(run.drive + "/BBS/LOG.001"), c.expected_log);
  }
}

// The sort filter runs only for groups whose order broke; the log comes out
// byte for byte as when it runs for every group.
TEST(LogSort, FilterOnlyWhereOrderBrokeGivesTheSameLog) {
  const std::vector<std::string> dir_pool = {"C:\\A", "C:\\B", "C:\\A\\NEW", "D:\\FILES", "C:\\" + std::string(70, 'L')};
  const std::vector<std::string> name_pool = {"1.ZIP", "2.ZIP", "game.zip", "GAME.ZIP", "Z.COM", "A~1.EXE", "_X.ARC"};
  std::mt19937 random(1224u);
  const auto pick = [&random](std::size_t count) { return std::uniform_int_distribution<std::size_t>(0, count - 1)(random); };
  std::size_t filter_runs_every = 0;
  std::size_t filter_runs_broken = 0;
  for (int round = 0; round < 300; ++round) {
    dir_table dirs;
    for (std::size_t i = 0, count = 1 + pick(4); i < count; ++i) dirs.push_back(dir_pool[pick(dir_pool.size())]);
    std::string log;
    for (std::size_t i = 0, count = pick(30); i < count; ++i) {
      const std::size_t shape = pick(12);
      const std::string dir = pick(5) == 0 ? dir_pool[pick(dir_pool.size())] : dirs[pick(dirs.size())];
      if (shape == 0) log += "\r\n";
      else if (shape == 1) log += std::string(79, 'Q') + dir + "\\" + name_pool[pick(name_pool.size())] + "\r\n";
      else log += dir + "\\" + name_pool[pick(name_pool.size())] + "\r\n";
    }
    std::string results[2];
    for (const auto use : {scanned_log::filter_use::every_group, scanned_log::filter_use::where_order_broke}) {
      unit_run run;
      make_host_folders(run.drive + "/BBS");
      write_host_file(run.drive + "/BBS/LOG.001", log);
      run.dos->listings().forget_all_folders();
      fake_tool_runner tools(*run.dos, run.drive);
      tools.has_program("SORT.EXE");
      std::size_t runs = 0;
      tools.does("SORT < TOSK.TMP > TOSK2.TMP", [&run, &runs] {
        ++runs;
        write_host_file(run.drive + "/TOSK2.TMP", sort_dos_text(read_host_file(run.drive + "/TOSK.TMP"), false));
      });
      const scanned_log sorted_log("C:\\BBS\\LOG.001", dirs);
      testing::internal::CaptureStdout();
      EXPECT_FALSE(sorted_log.sort(*run.dos, tools, use).has_value());
      run.dos->out().flush();
      testing::internal::GetCapturedStdout();
      const bool every = use == scanned_log::filter_use::every_group;
      results[every ? 0 : 1] = read_host_file(run.drive + "/BBS/LOG.001");
      (every ? filter_runs_every : filter_runs_broken) += runs;
    }
    ASSERT_EQ(results[1], results[0]) << "round " << round << "\n" << log;
  }
  EXPECT_LT(filter_runs_broken, filter_runs_every);
  // After a check only the new line's group is out of order.
  unit_run run;
  make_host_folders(run.drive + "/BBS");
  write_host_file(run.drive + "/BBS/LOG.001",
                  "C:\\A\\1.ZIP\r\nC:\\A\\2.ZIP\r\n\r\nC:\\B\\1.ZIP\r\nC:\\B\\3.ZIP\r\n\r\nC:\\C\\1.ZIP\r\n"
                  "C:\\B\\2.ZIP\r\n");
  run.dos->listings().forget_all_folders();
  fake_tool_runner tools(*run.dos, run.drive);
  tools.has_program("SORT.EXE");
  tools.does("SORT < TOSK.TMP > TOSK2.TMP", [&run] {
    write_host_file(run.drive + "/TOSK2.TMP", sort_dos_text(read_host_file(run.drive + "/TOSK.TMP"), false));
  });
  testing::internal::CaptureStdout();
  EXPECT_FALSE(scanned_log("C:\\BBS\\LOG.001", {"C:\\A", "C:\\B", "C:\\C"}).sort(*run.dos, tools).has_value());
  run.dos->out().flush();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(tools.commands, std::vector<std::string>{"SORT < TOSK.TMP > TOSK2.TMP"});
  EXPECT_EQ(read_host_file(run.drive + "/BBS/LOG.001"),
            "C:\\A\\1.ZIP\r\nC:\\A\\2.ZIP\r\n\r\nC:\\B\\1.ZIP\r\nC:\\B\\2.ZIP\r\nC:\\B\\3.ZIP\r\n\r\n"
            "C:\\C\\1.ZIP\r\n");
}

TEST(CheckedFilesLog, ForgetTakesOutOneUploadAndLeavesTheRest) {
  unit_run run;
  make_host_folders(run.drive + "/BBS");
  const std::string log_text = "C:\\A\\1.ZIP\r\nC:\\A\\2.ZIP\r\n\r\nC:\\B\\2.ZIP\r\n";
  write_host_file(run.drive + "/BBS/LOG.001", log_text);
  run.dos->listings().forget_all_folders();
  const scanned_log log("C:\\BBS\\LOG.001", {"C:\\A", "C:\\B"});
  EXPECT_FALSE(log.forget(*run.dos, "c:\\a\\2.zip").has_value());
  EXPECT_EQ(read_host_file(run.drive + "/BBS/LOG.001"), "C:\\A\\1.ZIP\r\n\r\nC:\\B\\2.ZIP\r\n");
  EXPECT_FALSE(log.forget(*run.dos, "C:\\A\\9.ZIP").has_value());
  EXPECT_EQ(read_host_file(run.drive + "/BBS/LOG.001"), "C:\\A\\1.ZIP\r\n\r\nC:\\B\\2.ZIP\r\n");
}

}  // namespace
}  // namespace krondell::test
