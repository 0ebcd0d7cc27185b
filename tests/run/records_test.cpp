// The checked-files log's passes as functions over its lines, and its sort
// with a sort filter that misbehaves.
#include <gtest/gtest.h>

#include <string>

#include "fake_tool_runner.h"
#include "scanned_log.h"
#include "unit_support.h"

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
    run.dos->forget_all_folders();
    fake_tool_runner tools(*run.dos, run.dos->current_folder());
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

}  // namespace
}  // namespace krondell::test
