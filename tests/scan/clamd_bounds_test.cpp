// How long the clamd client waits, and what comes of a clamd that lets the
// time run out, hangs, keeps hanging up or is merely busy: against fake
// clamds on a local socket and on loopback TCP, with bounds of seconds.
#include "scan_core.h"

#include "scan_test_support.h"
#include "support/fake_clamd.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>

namespace krondell {
namespace {

namespace fs = std::filesystem;
using namespace test;
using how = fake_clamd::behaviour;

constexpr std::uint64_t mib = 1024 * 1024;

TEST(clamd_bounds, defaults_are_short_for_the_start_and_grow_with_the_bytes) {
  const clamd_bounds bounds;
  EXPECT_EQ(bounds.connect_s, 5);
  EXPECT_EQ(bounds.ping_s, 5);
  // A hung clamd costs the check this at most after its last word.
  EXPECT_EQ(bounds.check_s + bounds.connect_s + bounds.ping_s, 20);
  const struct {
    std::uint64_t bytes;
    int seconds;
  } cases[] = {
      {0, 120},
      {1, 121},
      {mib, 121},
      {mib + 1, 122},
      {100 * mib, 220},
      {180 * mib, 300},
      {181 * mib, 300},
      {std::numeric_limits<std::uint64_t>::max(), 300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(clamd_reply_bound(bounds, c.bytes), c.seconds);
  }
  const clamd_bounds flat{1, 1, 3, 0, 7};
  EXPECT_EQ(clamd_reply_bound(flat, 50 * mib), 3);
  const clamd_bounds steep{1, 1, 3, 86400, 86400};
  EXPECT_EQ(clamd_reply_bound(steep, std::numeric_limits<std::uint64_t>::max()), 86400);
}

TEST(clamd_bounds, read_from_five_or_six_whole_numbers) {
  const struct {
    const char* text;
    bool valid;
  } cases[] = {
      {"1,2,3,4,5", true},     {"1,1,1,0,1", true},   {"1,2,3,4", false},     {"1,2,3,4,5,6", true},
      {"0,2,3,4,5", false},    {"1,2,3,-1,5", false}, {"1,2,3,4,", false},    {"1,2,x,4,5", false},
      {"", false},             {"1,2,3,4,5 ", false}, {"1,2,3,4,5,0", false}, {"1,2,3,4,5,", false},
      {"1,2,3,4,5,6,7", false}, {"1,2,3,4,99999999999", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    clamd_bounds bounds;
    EXPECT_EQ(parse_clamd_bounds(c.text, bounds), c.valid);
    if (c.valid) {
      EXPECT_EQ(bounds.connect_s, c.text[0] - '0');
    } else {
      EXPECT_EQ(bounds.reply_cap_s, clamd_bounds{}.reply_cap_s);  // left as it was
    }
  }
  clamd_bounds bounds;
  ASSERT_TRUE(parse_clamd_bounds("2,3,4,5,6", bounds));
  EXPECT_EQ(bounds.ping_s, 3);
  EXPECT_EQ(bounds.reply_base_s, 4);
  EXPECT_EQ(bounds.reply_per_mib_s, 5);
  EXPECT_EQ(bounds.reply_cap_s, 6);
  EXPECT_EQ(bounds.check_s, clamd_bounds{}.check_s);
  ASSERT_TRUE(parse_clamd_bounds("2,3,4,5,6,7", bounds));
  EXPECT_EQ(bounds.reply_cap_s, 6);
  EXPECT_EQ(bounds.check_s, 7);
}

// An upload of `files` files in UP, the first `big_file` bytes when not 0.
void write_upload(const temp_folder& temp, int files, std::size_t big_file) {
  for (int i = 0; i < files; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%03d.BIN", i);
    temp.write(std::string("UP/") + name, i == 0 && big_file != 0 ? std::string(big_file, 'b') : "plain");
  }
}

// Connect, PING and check a second each; a patience of 30 s plus 2 s a
// MiB, so a scan that waits it out has waited on a hung clamd far too long.
constexpr clamd_bounds patient{1, 1, 30, 2, 300, 1};

// A clamd that answers a PING on a connection of its own while its verdicts
// take longer than the check bound is scanning, and is waited for.
TEST(clamd_bounds, a_busy_clamd_is_waited_for_while_it_answers_ping) {
  const struct {
    const char* name;
    bool tcp;
    int files;
    std::size_t big_file;
  } cases[] = {
      {"local", false, 3, 0},
      {"local, 30 MiB", false, 2, 30 * mib},
      {"TCP, 30 MiB streamed", true, 2, 30 * mib},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const temp_folder temp;
    write_upload(temp, c.files, c.big_file);
    fake_clamd clamd(how::busy_after_ping, c.tcp ? std::string() : (temp.path() / "clamd.sock").string(),
                     std::chrono::milliseconds(2500));
    ASSERT_TRUE(clamd.listening());
    scan_settings settings;
    settings.clamd = clamd.address();
    settings.clamd_limits = patient;
    scan_output output;
    const fs::path report = temp.path() / "SCAN.LOG";
    EXPECT_EQ(scan_target(settings, (temp.path() / "UP").string(), report.string(), output), scan_exit_clean)
        << read_host_file(report);
    EXPECT_EQ(read_host_file(report).find("Engine failure"), std::string::npos) << read_host_file(report);
    EXPECT_GE(clamd.lone_pings(), 2) << "asked whether it was alive while it scanned";
  }
}

// A clamd that stops answering everything, or stops reading what is sent,
// fails the scan within the check and one PING, whatever the upload's
// size and the patience it would have earned; one that answers PING but
// never a verdict is waited for up to its patience.
TEST(clamd_bounds, a_hung_clamd_fails_the_scan_within_the_check_whatever_the_size) {
  const struct {
    const char* name;
    how behaviour;
    bool tcp;
    int files;
    std::size_t big_file;
    clamd_bounds bounds;
    std::string reason;  // after "clamd at <address> "
  } cases[] = {
      {"hangs, local", how::hung_after_ping, false, 3, 0, patient,
       "did not answer in 1 s, nor PING on a new connection in 1 s"},
      {"hangs, local, 30 MiB", how::hung_after_ping, false, 2, 30 * mib, patient,
       "did not answer in 1 s, nor PING on a new connection in 1 s"},
      {"hangs, TCP, 30 MiB streamed", how::hung_after_ping, true, 2, 30 * mib, patient,
       "did not answer in 1 s, nor PING on a new connection in 1 s"},
      {"stops reading, TCP, 30 MiB", how::deaf_after_ping, true, 2, 30 * mib, patient,
       "did not read what was sent in 1 s"},
      {"answers PING and never a verdict", how::silent_after_ping, false, 3, 0, clamd_bounds{1, 1, 3, 0, 3, 1},
       "did not answer in 3 s, though it answered PING"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const temp_folder temp;
    write_upload(temp, c.files, c.big_file);
    fake_clamd clamd(c.behaviour, c.tcp ? std::string() : (temp.path() / "clamd.sock").string());
    ASSERT_TRUE(clamd.listening());
    scan_settings settings;
    settings.clamd = clamd.address();
    settings.clamd_limits = c.bounds;
    scan_output output;
    const fs::path report = temp.path() / "SCAN.LOG";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(scan_target(settings, (temp.path() / "UP").string(), report.string(), output), scan_exit_failed);
    const auto took = std::chrono::steady_clock::now() - start;
    // Seconds are expected; the patience earned is 30 s and more.
    EXPECT_LT(took, std::chrono::seconds(15));
    const std::string reason = "clamd at " + clamd.address() + " " + c.reason;
    const std::string text = read_host_file(report);
    EXPECT_NE(text.find("\r\nEngine failure: " + reason + "\r\n"), std::string::npos) << text;
    EXPECT_EQ(count_of(text, "\r\nERROR "), std::size_t(c.files)) << text;
  }
}

// A scan of `files` files (one of `big_file` bytes among them when not 0)
// through a fake clamd, with every bound one second.
struct hung_case {
  const char* name;
  how behaviour;
  bool tcp;
  int files;
  std::size_t big_file;
  std::string reason;  // after "clamd at <address> "
  int connections;     // the fake took: none again after the failure
};

TEST(clamd_bounds, a_hung_or_failing_clamd_fails_the_scan_once_with_its_reason) {
  const hung_case cases[] = {
      {"never answers, local", how::never_answers, false, 3, 0, "did not answer PING in 1 s", 0},
      {"never answers, TCP", how::never_answers, true, 3, 0, "did not answer PING in 1 s", 0},
      {"silent after PING, local", how::silent_after_ping, false, 3, 0, "did not answer in 1 s", 1},
      {"silent after PING, TCP", how::silent_after_ping, true, 3, 0, "did not answer in 1 s", 1},
      {"silent after PING, more files than one batch", how::silent_after_ping, false, 300, 0,
       "did not answer in 1 s", 1},
      {"deaf after PING, stream not taken", how::deaf_after_ping, true, 2, 16 * mib,
       "did not read what was sent in 1 s", 1},
      {"drops every session on its first file", how::drops_each_file, false, 5, 0,
       "dropped the connection again without a verdict", 3},
  };
  for (const hung_case& c : cases) {
    SCOPED_TRACE(c.name);
    const temp_folder temp;
    write_upload(temp, c.files, c.big_file);
    fake_clamd clamd(c.behaviour, c.tcp ? std::string() : (temp.path() / "clamd.sock").string());
    ASSERT_TRUE(clamd.listening());
    scan_settings settings;
    settings.clamd = clamd.address();
    settings.clamd_limits = clamd_bounds{1, 1, 1, 0, 1};
    scan_output output;
    const fs::path report = temp.path() / "SCAN.LOG";
    EXPECT_EQ(scan_target(settings, (temp.path() / "UP").string(), report.string(), output), scan_exit_failed);
    const std::string reason = "clamd at " + clamd.address() + " " + c.reason;
    const std::string text = read_host_file(report);
    EXPECT_NE(text.find("\r\nEngine failure: " + reason + "\r\n"), std::string::npos) << text;
    EXPECT_NE(output.summary.find(": FAILED\nSCAN: " + reason), std::string::npos) << output.summary;
    EXPECT_EQ(count_of(text, "\r\nERROR "), c.behaviour == how::never_answers ? 1u : std::size_t(c.files)) << text;
    EXPECT_EQ(clamd.connections(), c.connections);
  }
}

// The bounds a scan gets from the environment reach SCAN.EXE.
TEST(clamd_bounds, scan_exe_takes_its_bounds_from_the_environment) {
  const temp_folder temp;
  temp.write("UP/A.TXT", "text");
  fake_clamd clamd(how::never_answers, (temp.path() / "clamd.sock").string());
  ASSERT_TRUE(clamd.listening());
  const std::string report = (temp.path() / "SCAN.LOG").string();
  EXPECT_EQ(exit_code_of(KRONDELL_SCAN_EXE, {(temp.path() / "UP").string(), "/REPORT", report},
                         {{"KRONDELL_CLAMD", clamd.address()}, {"KRONDELL_TEST_CLAMD_BOUNDS", "1,1,1,0,1"}}),
            scan_exit_failed);
  EXPECT_NE(read_host_file(report).find("Engine failure: clamd at " + clamd.address() + " did not answer PING in 1 s\r\n"),
            std::string::npos)
      << read_host_file(report);
}

// A clamd that is not there fails the scan as before, and says so.
TEST(clamd_bounds, an_unreachable_clamd_is_named_as_the_failure) {
  const temp_folder temp;
  temp.write("UP/A.TXT", "text");
  scan_settings settings;
  settings.clamd = (temp.path() / "no-clamd.sock").string();
  scan_output output;
  const fs::path report = temp.path() / "SCAN.LOG";
  EXPECT_EQ(scan_target(settings, (temp.path() / "UP").string(), report.string(), output), scan_exit_failed);
  EXPECT_NE(read_host_file(report).find("\r\nEngine failure: clamd unreachable at " + settings.clamd + ": "),
            std::string::npos)
      << read_host_file(report);
}

}  // namespace
}  // namespace krondell
