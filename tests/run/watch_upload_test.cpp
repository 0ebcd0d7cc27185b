// krondell --watch SCRATCH CHAIN UPLOAD, the form an FTP server's hook
// runs (and each check of the watch): the upload alone is checked, never
// another in its place; one the log lists is checked again only when its
// bytes are not those its last record names; one a stopped check found
// clean is logged without a second check; one outside the watched
// folders is said in the sysop's log. The status is the verdict's.
#include <gtest/gtest.h>

#include <string>

#include "check_record.h"
#include "support/board.h"
#include "support/sha256.h"

namespace krondell::test {
namespace {

const std::string scan_of_work = "SCAN C:\\WORK /REPORT C:\\BBS\\SCANNED\\SCANNED.TXT\n";

// A record of NEW.ZIP as a check writes it, of the given bytes.
std::string record_of(const board& b, const std::string& bytes, const std::string& verdict) {
  check_record record;
  record.time = "2026-12-24T04:50:00Z";
  record.upload = "C:\\UP\\NEW.ZIP";
  record.host_path = b.host("C:\\UP\\NEW.ZIP");
  record.size = bytes.size();
  record.sha256 = sha256_hex(bytes);
  record.verdict = verdict;
  return format_check_record(record);
}

TEST(WatchUpload, TheUploadAloneAndOnlyWhenItsBytesWereNotJudged) {
  struct Case {
    const char* name;
    std::string upload = "C:\\UP\\NEW.ZIP";
    std::string logged = {};    // KRONDELL.001 before
    std::string recorded = {};  // the bytes the last record names ("" for none), and its verdict
    std::string recorded_verdict = "clean";
    int scanner = 0;      // the fake scanner's status
    bool scanned = true;  // the scanner was run
    int status = 0;
    std::string log_after = "C:\\UP\\NEW.ZIP\r\n";
    std::string said = {};   // the output holds it
    std::string noted = {};  // the sysop's log holds it
  };
  Case cases[] = {
      {.name = "new and clean"},
      {.name = "new and infected", .scanner = 1, .status = 1, .log_after = "", .noted = "  Moved to "},
      {.name = "logged, written anew", .logged = "C:\\UP\\NEW.ZIP\r\n", .recorded = "older bytes"},
      {.name = "logged, written anew, no record", .logged = "C:\\UP\\NEW.ZIP\r\n"},
      {.name = "logged, as it is now",
       .logged = "C:\\UP\\NEW.ZIP\r\n",
       .recorded = "zip",
       .scanned = false,
       .status = 2,
       .said = "C:\\UP\\NEW.ZIP was checked before, as it is now"},
      {.name = "found clean by a stopped check",
       .recorded = "zip",
       .scanned = false,
       .status = 2,
       .said = "by a check stopped before it could log it: it is logged"},
      {.name = "a stopped check of other bytes", .recorded = "older bytes"},
      {.name = "a stopped check that could not unpack it", .recorded = "zip", .recorded_verdict = "unpack-failed"},
      {.name = "outside the watched folders",
       .upload = "C:\\ELSE\\NEW.ZIP",
       .scanned = false,
       .status = 2,
       .log_after = "",
       .said = "C:\\ELSE\\NEW.ZIP is not in a watched folder",
       .noted = "  nothing was checked\r\n"},
      {.name = "not a file",
       .upload = "C:\\UP\\GONE.ZIP",
       .scanned = false,
       .status = 2,
       .log_after = "",
       .said = "C:\\UP\\GONE.ZIP is not a file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    board b;
    b.add_real_tools();
    b.add_fake_tools();
    b.write_chain();
    b.write_dirs("C:\\UP\n");
    b.put("C:\\BBS\\SCANNED\\KRONDELL.001", c.logged);
    b.put("C:\\UP\\NEW.ZIP", "zip");
    b.put("C:\\UP\\OTHER.ZIP", "zip");  // never checked in its place
    b.put("C:\\ELSE\\NEW.ZIP", "zip");
    if (!c.recorded.empty()) b.put("C:\\BBS\\SCANNED\\KRONDELL.JSONL", record_of(b, c.recorded, c.recorded_verdict));
    b.archive_holds("NEW.ZIP", "README.TXT");
    b.scanner_status(c.scanner);
    run_options options;
    options.arguments = {"--watch", "C:\\WORK", "C:\\BBS", c.upload};
    const run_result result = b.run_after_title(options);
    EXPECT_EQ(result.status, c.status) << result.out;
    EXPECT_EQ(b.calls().find(scan_of_work) != std::string::npos, c.scanned) << b.calls();
    EXPECT_EQ(b.calls().find("OTHER.ZIP"), std::string::npos) << b.calls();
    EXPECT_EQ(b.log(), c.log_after);
    if (!c.said.empty()) {
      EXPECT_NE(result.out.find(c.said), std::string::npos) << result.out;
    }
    if (!c.noted.empty()) {
      EXPECT_NE(b.sysop_log().find(c.noted), std::string::npos) << b.sysop_log();
    } else if (!c.scanned) {
      EXPECT_EQ(b.sysop_log().find("Krondelle"), std::string::npos) << b.sysop_log();
    }
  }
}

}  // namespace
}  // namespace krondell::test
