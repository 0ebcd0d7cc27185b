// Host programs run with a time limit: one that ends in time gives its
// status, its output and the null device as its input, in a session of its
// own without a terminal; one that runs past the limit is ended, and with
// it what it started; what a program left running when it ended goes too.
#include <gtest/gtest.h>

#include <string>

#include "host_program.h"
#include "support/host_files.h"
#include "support/process_end.h"
#include "support/temp_folder.h"

namespace krondell {
namespace {

using test::number_in_file;
using test::process_ends_within;
using test::read_host_file;
using test::temp_folder;
using test::write_script;

// Generous for a limit that was kept: the programs here end at once.
constexpr int kept_limit_ms = 30000;
// Long past how soon a killed process is gone; only a failing test waits it.
constexpr int gone_within_ms = 5000;

limited_end run_script(const temp_folder& temp, const std::string& body, int limit_ms) {
  const std::string script = temp.path("PROGRAM.SH");
  write_script(script, body);
  return run_host_program_limited(script, {script}, temp.path("OUT.TXT"), limit_ms);
}

TEST(LimitedRun, AProgramThatEndsInTimeGivesItsStatus) {
  const struct {
    const char* body;
    limited_end::way how;
    int status;
  } cases[] = {
      {"exit 0\n", limited_end::way::exited, 0},
      {"exit 3\n", limited_end::way::exited, 3},
      {"exit 255\n", limited_end::way::exited, 255},
      {"kill -KILL $$\n", limited_end::way::signalled, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    temp_folder temp("limited-status");
    const limited_end end = run_script(temp, c.body, kept_limit_ms);
    EXPECT_EQ(end.how, c.how);
    EXPECT_EQ(end.status, c.status);
  }
}

TEST(LimitedRun, ItsOutputGoesToTheFileAndItsInputIsTheNullDevice) {
  temp_folder temp("limited-output");
  const limited_end end = run_script(temp, "echo said; readlink /proc/$$/fd/0\n", kept_limit_ms);
  EXPECT_EQ(end.how, limited_end::way::exited);
  EXPECT_EQ(read_host_file(temp.path("OUT.TXT")), "said\n/dev/null\n");
}

TEST(LimitedRun, AProgramLeadsASessionOfItsOwnWithNoTerminal) {
  // The session is the sixth field of /proc/PID/stat, the terminal the
  // seventh (0: none); sh's name there holds no space.
  temp_folder temp("limited-session");
  const limited_end end = run_script(temp, "echo $$; cut -d' ' -f6,7 /proc/$$/stat\n", kept_limit_ms);
  EXPECT_EQ(end.how, limited_end::way::exited);
  const std::string text = read_host_file(temp.path("OUT.TXT"));
  const std::string self = text.substr(0, text.find('\n'));
  EXPECT_EQ(text, self + "\n" + self + " 0\n");
}

TEST(LimitedRun, AProgramThatCannotBeStartedIsNotStarted) {
  temp_folder temp("limited-missing");
  const std::string missing = temp.path("MISSING");
  EXPECT_EQ(run_host_program_limited(missing, {missing}, temp.path("OUT.TXT"), kept_limit_ms).how,
            limited_end::way::not_started);
}

TEST(LimitedRun, OneThatRunsPastItsLimitIsEndedWithWhatItStarted) {
  temp_folder temp("limited-hang");
  const std::string child = temp.path("CHILD.PID"), self = temp.path("SELF.PID");
  // The child's id is written before the program waits for ever.
  const limited_end end =
      run_script(temp, "sleep 600 & echo $! > '" + child + "'\necho $$ > '" + self + "'\nwait\n", 300);
  EXPECT_EQ(end.how, limited_end::way::timed_out);
  ASSERT_GT(number_in_file(child), 0);
  EXPECT_TRUE(process_ends_within(number_in_file(self), gone_within_ms));
  EXPECT_TRUE(process_ends_within(number_in_file(child), gone_within_ms));
}

TEST(LimitedRun, WhatItLeftRunningWhenItEndedGoesWithIt) {
  temp_folder temp("limited-leftover");
  const std::string child = temp.path("CHILD.PID");
  const limited_end end = run_script(temp, "sleep 600 & echo $! > '" + child + "'\nexit 0\n", kept_limit_ms);
  EXPECT_EQ(end.how, limited_end::way::exited);
  EXPECT_TRUE(process_ends_within(number_in_file(child), gone_within_ms));
}

}  // namespace
}  // namespace krondell
