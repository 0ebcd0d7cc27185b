// A board whose clamd hangs or keeps hanging up, with the real unpackers
// and scanner: the check fails at once, the sysop's block says why, and the
// upload is left to be tried again.
#include <gtest/gtest.h>

#include <string>

#include "hostile_board.h"
#include "support/fake_clamd.h"
#include "support/host_files.h"
#include "support/temp_folder.h"
#include "support/zip_builder.h"

namespace krondell::test {
namespace {

using how = fake_clamd::behaviour;

TEST(HungClamd, CheckFailsAndTheBlockSaysWhy) {
  const struct {
    const char* name;
    how behaviour;
    bool tcp;
    std::string reason;  // after "clamd at <address> "
  } cases[] = {
      {"accepts and never answers", how::never_answers, false, "did not answer PING in 1 s"},
      {"answers PING, then never a verdict", how::silent_after_ping, true, "did not answer in 1 s"},
      {"drops every session on its first file", how::drops_each_file, false,
       "dropped the connection again without a verdict"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const temp_folder sockets("clamd");
    fake_clamd clamd(c.behaviour, c.tcp ? std::string() : sockets.path("c.sock"));
    ASSERT_TRUE(clamd.listening());
    board b;
    add_wrapped_real_tools(b, {"KRONDELL_CLAMD=" + clamd.address(), "KRONDELL_TEST_CLAMD_BOUNDS=1,1,1,0,1"});
    b.write_chain();
    b.write_dirs("C:\\UP\r\n");
    b.put("C:\\BBS\\SCANNED\\KRONDELL.001", "");
    b.put("C:\\UP\\GAME.ZIP", make_zip({{"README.TXT", "one"}, {"GAME.EXE", "two"}, {"LEVELS.DAT", "three"}}));
    const run_result result = b.run_after_title();
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(sanitizer_reports(b), "");
    const std::string sysop_log = b.sysop_log();
    EXPECT_EQ(last_verdict(sysop_log, "C:\\UP\\GAME.ZIP"), verdict::not_scanned) << sysop_log;
    EXPECT_NE(sysop_log.find("  Krondelle could not scan C:\\UP\\GAME.ZIP (scanner status 2)\r\n  clamd at " +
                             clamd.address() + " " + c.reason + "\r\n"),
              std::string::npos)
        << sysop_log;
    EXPECT_EQ(b.log(), "") << "recorded as checked";
    EXPECT_NE(b.retry_list().find("C:\\UP\\GAME.ZIP"), std::string::npos) << b.retry_list();
  }
}

}  // namespace
}  // namespace krondell::test
