// Which engine scans when the sysop names none: the host's clamd as its
// clamd.conf describes it, else libclamav in-process; and what a scan with
// no signatures anywhere says.
#include "scan_core.h"

#include "scan_test_support.h"
#include "support/run_program.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace krondell {
namespace {

namespace fs = std::filesystem;
using namespace test;

// The socket and the usability are judged apart. A conf without LocalSocket gives
// /run/clamav/clamd.ctl, and usable needs both alerts switched on, so the first row yields its own
// socket and is still refused.
TEST(local_clamd, read_from_its_clamd_conf) {
  const struct {
    const char* name;
    const char* conf;
    const char* socket;
    bool usable;
  } cases[] = {
      {"Debian's own: no alerts", "LocalSocket /var/run/clamav/clamd.ctl\nUser clamav\n",
       "/var/run/clamav/clamd.ctl", false},
      {"alerts on", "LocalSocket /srv/c.sock\nAlertEncrypted yes\nAlertExceedsMax yes\n", "/srv/c.sock", true},
      {"keys in any case, tabs, CR LF", "localsocket\t/srv/c.sock\r\nALERTENCRYPTED true\r\nalertexceedsmax Yes\r\n",
       "/srv/c.sock", true},
      {"one alert off", "AlertEncrypted yes\nAlertExceedsMax no\n", "/run/clamav/clamd.ctl", false},
      {"commented out", "#LocalSocket /srv/c.sock\n# AlertEncrypted yes\nAlertExceedsMax yes\n",
       "/run/clamav/clamd.ctl", false},
      {"empty", "", "/run/clamav/clamd.ctl", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const temp_folder temp;
    const local_clamd found = local_clamd_of(temp.write("clamd.conf", c.conf).string());
    EXPECT_EQ(found.socket, c.socket);
    EXPECT_EQ(found.usable, c.usable);
    // why_not is filled exactly when the clamd is not usable, so a refusal comes with a reason.
    EXPECT_EQ(found.why_not.empty(), c.usable) << found.why_not;
  }
  // A conf that does not exist acts like an empty one: the default socket, not usable.
  const local_clamd missing = local_clamd_of("/nonexistent/clamd.conf");
  EXPECT_EQ(missing.socket, "/run/clamav/clamd.ctl");
  EXPECT_FALSE(missing.usable);
}

// A host clamd that cannot be used leaves the scan to libclamav, and the
// report says why.
TEST(local_clamd, not_answering_or_not_alerting_falls_back_in_process) {
  const temp_folder temp;
  temp.write("UP/TEST.COM", eicar());
  // No socket is ever made at this path, so connecting to it has to fail.
  const std::string nowhere = (temp.path() / "no-clamd.sock").string();
  const struct {
    const char* name;
    // The second conf names the same dead socket, yet the expected reason is the missing alerts,
    // not the missing answer.
    std::string conf;
    std::string reason;
  } cases[] = {
      {"nothing answers", "LocalSocket " + nowhere + "\nAlertEncrypted yes\nAlertExceedsMax yes\n",
       "(the local clamd is not used: no clamd answered at " + nowhere + ")"},
      {"no alerts", "LocalSocket " + nowhere + "\n", "lacks \"AlertEncrypted yes\" and \"AlertExceedsMax yes\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scan_settings settings;
    // Gives libclamav something to match with: the fallback has to find the virus, not merely run.
    settings.signatures = demo_signatures();
    settings.local_clamd_conf = temp.write("clamd.conf", c.conf).string();
    std::string summary;
    const fs::path report = temp.path() / "SCAN.LOG";
    // Both cases share one report path. Removing the old report makes sure that the reason found
    // below was written by this scan and not by the one before.
    fs::remove(report);
    EXPECT_EQ(scan_target(settings, (temp.path() / "UP").string(), report.string(), summary), scan_exit_found);
    const std::string text = read_host_file(report);
    EXPECT_NE(text.find("Engine: libclamav "), std::string::npos) << text;
    EXPECT_NE(text.find(c.reason), std::string::npos) << text;
  }
}

// No signatures: a failed scan, and both the report and the screen say how
// to mend it.
TEST(no_signatures, report_and_screen_say_how_to_mend_it) {
  const temp_folder temp;
  temp.write("UP/A.TXT", "text");
  temp.write("EMPTYDB/readme.txt", "not a database");
  // Two ways to have no signatures: a path that does not exist, and a folder whose only file is
  // not a database.
  for (const std::string& source : {(temp.path() / "NOPE").string(), (temp.path() / "EMPTYDB").string()}) {
    SCOPED_TRACE(source);
    const std::string report = (temp.path() / "SCAN.LOG").string();
    fs::remove(report);
    program_call call;
    call.program = KRONDELL_SCAN_EXE;
    call.arguments = {(temp.path() / "UP").string(), "/REPORT", report};
    // Taken out of the child's environment, so that a clamd configured on the machine running the
    // test cannot step in and scan without the signatures.
    call.unset = {"KRONDELL_CLAMD", "KRONDELL_TEST_CLAMD_CONF"};
    call.set = {{"KRONDELL_SIGNATURES", source}};
    call.out = output_to::capture();
    call.err = output_to::discard();
    const program_result result = run_program(call);
    // The clean A.TXT must not end as a clean scan when nothing could check it.
    EXPECT_EQ(result.exit_code, scan_exit_failed);
    EXPECT_NE(result.out.find("no virus signatures found: run freshclam, or set KRONDELL_SIGNATURES"),
              std::string::npos)
        << result.out;
    EXPECT_NE(read_host_file(report).find("ERROR engine: no signatures loaded from " + source +
                                          ": run freshclam, or set KRONDELL_SIGNATURES"),
              std::string::npos)
        << read_host_file(report);
  }
}

}  // namespace
}  // namespace krondell
