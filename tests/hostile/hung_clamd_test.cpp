// A board whose clamd hangs, keeps hanging up or is merely slow, with the
// real unpackers and scanner: a hung one fails the check in seconds, the
// sysop's block and the scan report say why, and the upload is left to be
// tried again; a slow one that still answers PING gives its verdict.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "hostile_board.h"
#include "support/fake_clamd.h"
#include "support/host_files.h"
#include "support/temp_folder.h"
#include "support/zip_builder.h"

namespace krondell::test {
namespace {

using how = fake_clamd::behaviour;

constexpr std::size_t mib = 1024 * 1024;

// GAME.ZIP, with a member of `big` bytes when not 0, as the one upload in C:\UP.
void put_upload(const board& b, std::size_t big) {
  b.write_chain();
  b.write_dirs("C:\\UP\r\n");
  b.put("C:\\BBS\\SCANNED\\KRONDELL.001", "");
  std::vector<zip_member> members = {{"README.TXT", "one"}, {"GAME.EXE", "two"}, {"LEVELS.DAT", "three"}};
  if (big != 0) members.push_back({"MOVIE.DAT", std::string(big, 'm')});
  b.put("C:\\UP\\GAME.ZIP", make_zip(members));
}

TEST(HungClamd, CheckFailsAndTheBlockSaysWhy) {
  const struct {
    const char* name;
    how behaviour;
    bool tcp;
    std::size_t big;
    std::string bounds;  // KRONDELL_TEST_CLAMD_BOUNDS
    std::string reason;  // after "clamd at <address> "
  } cases[] = {
      {"accepts and never answers", how::never_answers, false, 0, "1,1,1,0,1", "did not answer PING in 1 s"},
      {"answers PING, then never a verdict", how::silent_after_ping, true, 0, "1,1,1,0,1", "did not answer in 1 s"},
      {"drops every session on its first file", how::drops_each_file, false, 0, "1,1,1,0,1",
       "dropped the connection again without a verdict"},
      // The 30 MiB would earn it 90 s of patience, were it alive.
      {"answers PING, then hangs, on a 30 MiB upload", how::hung_after_ping, true, 30 * mib, "1,1,30,2,300,1",
       "did not answer in 1 s, nor PING on a new connection in 1 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const temp_folder sockets("clamd");
    fake_clamd clamd(c.behaviour, c.tcp ? std::string() : sockets.path("c.sock"));
    ASSERT_TRUE(clamd.listening());
    board b;
    add_wrapped_real_tools(b, {"KRONDELL_CLAMD=" + clamd.address(), "KRONDELL_TEST_CLAMD_BOUNDS=" + c.bounds});
    put_upload(b, c.big);
    const auto start = std::chrono::steady_clock::now();
    const run_result result = b.run_after_title();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(sanitizer_reports(b), "");
    const std::string reason = "clamd at " + clamd.address() + " " + c.reason;
    const std::string sysop_log = b.sysop_log();
    EXPECT_EQ(last_verdict(sysop_log, "C:\\UP\\GAME.ZIP"), verdict::not_scanned) << sysop_log;
    EXPECT_NE(sysop_log.find("  Krondelle could not scan C:\\UP\\GAME.ZIP (scanner status 2)\r\n  " + reason + "\r\n"),
              std::string::npos)
        << sysop_log;
    const std::string report = read_host_file(b.host("C:\\BBS\\SCANNED\\SCANNED.TXT"));
    EXPECT_NE(report.find("\r\nEngine failure: " + reason + "\r\n"), std::string::npos) << report;
    EXPECT_EQ(b.log(), "") << "recorded as checked";
    EXPECT_NE(b.retry_list().find("C:\\UP\\GAME.ZIP"), std::string::npos) << b.retry_list();
  }
}

// Each verdict takes clamd longer than the check bound, twice over; it
// answers PING meanwhile, so the check waits and records the upload.
TEST(HungClamd, ABusyOneIsWaitedForAndGivesItsVerdict) {
  const temp_folder sockets("clamd");
  fake_clamd clamd(how::busy_after_ping, sockets.path("c.sock"), std::chrono::milliseconds(2500));
  ASSERT_TRUE(clamd.listening());
  board b;
  add_wrapped_real_tools(b, {"KRONDELL_CLAMD=" + clamd.address(), "KRONDELL_TEST_CLAMD_BOUNDS=1,1,20,0,20,1"});
  put_upload(b, 30 * mib);
  const run_result result = b.run_after_title();
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(last_verdict(b.sysop_log(), "C:\\UP\\GAME.ZIP"), verdict::clean) << b.sysop_log();
  const std::string report = read_host_file(b.host("C:\\BBS\\SCANNED\\SCANNED.TXT"));
  EXPECT_EQ(report.find("Engine failure"), std::string::npos) << report;
  EXPECT_NE(b.log().find("GAME.ZIP"), std::string::npos) << b.log();
  EXPECT_GE(clamd.lone_pings(), 2) << "asked whether it was alive while it scanned";
}

// A clamd that passes encrypted files (no "AlertEncrypted yes"): the
// scanner asks it at the start and learns so, and every block, clean or
// not, says it with the setting to change; what our own unpacker could not
// read of an encrypted member is a finding all the same.
TEST(EncryptedPassingClamd, EveryBlockSaysSoAndOurEvidenceStillCounts) {
  const std::string warning = "clamd does not alert on encrypted files: set AlertEncrypted yes in its clamd.conf";
  const struct {
    const char* name;
    bool tcp;
    std::string upload;
    verdict want;
  } cases[] = {
      {"a clean upload, over TCP", true, make_zip({{"README.TXT", "one"}}), verdict::clean},
      {"a clean upload, on a local socket", false, make_zip({{"README.TXT", "one"}}), verdict::clean},
      {"an encrypted member", true, make_zip({{"README.TXT", "one"}, {"SECRET.COM", "two", true}}),
       verdict::possible_virus},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const temp_folder sockets("clamd");
    fake_clamd clamd(how::passes_encrypted, c.tcp ? std::string() : sockets.path("c.sock"));
    ASSERT_TRUE(clamd.listening());
    board b;
    add_wrapped_real_tools(b, {"KRONDELL_CLAMD=" + clamd.address()});
    b.write_chain();
    b.write_dirs("C:\\UP\r\n");
    b.put("C:\\BBS\\SCANNED\\KRONDELL.001", "");
    b.put("C:\\UP\\GAME.ZIP", c.upload);
    const run_result result = b.run_after_title();
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_NE(result.out.find("SCAN: " + warning + "\n"), std::string::npos) << result.out;
    const std::string sysop_log = b.sysop_log();
    EXPECT_EQ(last_verdict(sysop_log, "C:\\UP\\GAME.ZIP"), c.want) << sysop_log;
    EXPECT_NE(sysop_log.find("\r\n  " + warning + "\r\n"), std::string::npos) << sysop_log;
    const std::string report = read_host_file(b.host("C:\\BBS\\SCANNED\\SCANNED.TXT"));
    EXPECT_NE(report.find("; no alert on encrypted files\r\nEngine warning: " + warning + "\r\n"), std::string::npos)
        << report;
  }
}

}  // namespace
}  // namespace krondell::test
