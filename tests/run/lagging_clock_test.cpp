// A board on a file server whose clock lags the machine's: the file
// system stamps a change seconds "before" the machine's clock says it is.
// A listing taken a moment after a change must not pass for settled (a
// second upload in the same stamp tick would leave the folder's stamps as
// they were, and go unseen until the folder changed again); the upload a
// run is told of is looked for on disk; and the scratch folder is never
// left holding what the run put there.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "support/fake_tool_runner.h"
#include "listing_cache.h"
#include "run_sequence.h"
#include "support/unit_support.h"

namespace krondell::test {
namespace {

constexpr std::int64_t second_ns = 1'000'000'000;

std::int64_t wall_clock_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A board on C: with C:\UP watched and C:\WORK the scratch folder. Each run
// is a new dos_system, as each run of the program is, on a machine whose
// clock is 3 s past the file system's.
class lagging_server_run : public ::testing::Test {
public:
  void SetUp() override {
    make_host_folders(at("WORK"));
    make_host_folders(at("BBS/SCANNED"));
    std::string chain;
    for (int line = 1; line <= 16; ++line) chain += "x\n";
    write_host_file(at("BBS/CHAIN.TXT"), chain + "C:\\BBS\\\n18\nSYSOP.LOG\n");
    write_host_file(at("DIRS.TXT"), "C:\\UP\n");
    write_host_file(at("BBS/SCANNED/KRONDELL.001"), "");
    write_host_file(at("UP/A.ZIP"), "data");
  }

  std::string at(const std::string& relative) const { return board.drive + "/" + relative; }

  struct run_seen {
    std::string said;
    std::vector<std::string> scans;
    int status = 0;
  };

  // One run. `quiet_ns`: the time on the file system this far past what
  // the run's clock file there shows (a board quiet for that long); none:
  // the file system's own time.
  run_seen run(const std::vector<std::string>& arguments, std::optional<std::int64_t> quiet_ns = std::nullopt) {
    dos_settings settings = dos_settings_from_environment();
    settings.drives = parse_drive_map("C=" + board.drive);
    settings.tools_folder = board.drive;
    const std::int64_t machine_ns = wall_clock_ns() + 3 * second_ns;
    settings.clock_ns = [machine_ns] { return machine_ns; };
    if (quiet_ns) settings.file_clock_ns = [quiet = *quiet_ns](std::int64_t stamped) { return stamped + quiet; };
    const std::string here = unit_run::current_host_folder();
    if (chdir(board.drive.c_str()) != 0) ADD_FAILURE() << "cannot enter " << board.drive;
    dos_system dos(std::move(settings));
    fake_tool_runner tools(dos, at("WORK"));
    // Its ZIPs are sound and hold no file: each a complete check, as a check
    // with PKUNZIP missing is not.
    tools.has_program("PKUNZIP.EXE");
    tools.every_program_ends_with(4);
    testing::internal::CaptureStdout();
    run_seen seen;
    seen.status = run_krondell(dos, tools, arguments);
    dos.out().flush();
    seen.said = testing::internal::GetCapturedStdout();
    seen.scans = tools.scans;
    if (chdir(here.c_str()) != 0) ADD_FAILURE() << "cannot go back to " << here;
    return seen;
  }
  run_seen run_board() { return run({"krondell", "C:\\WORK", "C:\\BBS"}); }

  std::string log_text() const { return read_host_file(at("BBS/SCANNED/KRONDELL.001")); }
  listing_cache kept() const {
    return listing_cache(at("BBS/SCANNED/") + std::string(listing_cache_name),
                         at("BBS/SCANNED/") + std::string(listing_cache_temp_name));
  }

  unit_run board;
};

bool said_not_empty(const std::string& said) {
  return said.find("not empty") != std::string::npos;
}

// Uploads arriving one after another, each a moment before a run: each run
// checks the one just made, keeps no listing of the upload folder taken
// that soon after its change by the file system's clock, and leaves the
// scratch folder empty for the next.
TEST_F(lagging_server_run, EveryUploadIsFoundByTheNextRun) {
  const run_seen first = run_board();
  ASSERT_EQ(first.scans.size(), 1u) << first.said;
  for (const char* name_text : {"U0.ZIP", "U1.ZIP", "U2.ZIP", "U3.ZIP", "U4.ZIP", "U5.ZIP", "U6.ZIP", "U7.ZIP"}) {
    const std::string name = name_text;
    SCOPED_TRACE(name);
    write_host_file(at("UP/" + name), "new");
    const run_seen seen = run_board();
    EXPECT_EQ(seen.scans.size(), 1u) << seen.said;
    EXPECT_NE(log_text().find("C:\\UP\\" + name), std::string::npos) << log_text();
    EXPECT_FALSE(said_not_empty(seen.said)) << seen.said;
    EXPECT_TRUE(host_names(at("WORK")).empty());
    EXPECT_FALSE(kept().holds(at("UP")));
  }
  EXPECT_TRUE(run_board().scans.empty());
}

// A listing of C:\UP kept from before N.ZIP came, under the stamps the
// folder shows now: what a file system of 1-second stamps leaves when the
// upload came within the tick of that listing. The hook's run told of
// N.ZIP checks it all the same.
TEST_F(lagging_server_run, TheUploadNamedIsLookedForOnDisk) {
  ASSERT_EQ(run_board().scans.size(), 1u);  // A.ZIP, into the log
  write_host_file(at("UP/N.ZIP"), "new");
  std::optional<listing_stamp> now;
  {
    dos_settings settings = dos_settings_from_environment();
    settings.drives = parse_drive_map("C=" + board.drive);
    dos_system dos(std::move(settings));
    now = dos.listings().folder_stamp_now(at("UP"));
  }
  ASSERT_TRUE(now.has_value());
  folder_listing before_upload;
  before_upload.readable = true;
  before_upload.stamp = *now;
  before_upload.stamp->taken_ns = std::max(now->modified_ns, now->changed_ns) + 10 * second_ns;
  folder_entry a;
  a.dos_name = a.host_name = "A.ZIP";
  a.attributes = attr::archive;
  a.size = 4;
  a.details_known = true;
  before_upload.entries.push_back(a);
  const std::string up = at("UP");
  ASSERT_TRUE(kept().save({{&up, &before_upload}}));
  ASSERT_TRUE(kept().holds(up));

  const run_seen seen = run({"krondell", "--upload", "C:\\WORK", "C:\\BBS", "C:\\UP\\N.ZIP"}, 10 * second_ns);
  EXPECT_EQ(seen.status, 0) << seen.said;
  EXPECT_EQ(seen.said.find("is not a file"), std::string::npos) << seen.said;
  ASSERT_EQ(seen.scans.size(), 1u) << seen.said;
  EXPECT_NE(log_text().find("C:\\UP\\N.ZIP"), std::string::npos) << log_text();
  EXPECT_TRUE(host_names(at("WORK")).empty());
}

}  // namespace
}  // namespace krondell::test
