// Why a scan could not be done, from the scanner's report to the sysop's
// block: the report's "Engine failure:" line, and the line the block adds
// under "could not scan" (and nowhere else); what the report warns of its
// engine ("Engine warning:"), in every block.
#include <gtest/gtest.h>

#include <string>

#include "check_record.h"
#include "sysop_log.h"

namespace krondell::test {
namespace {

// Exercises two parsers that pull one labelled line out of report text, and a formatter that turns
// a check_outcome into a complete block compared byte for byte. The two halves are not chained:
// scan_failure and scan_warning are set by hand before formatting. Each block test reuses one
// outcome and changes it between assertions, so values set early carry over into later cases.
TEST(ScanFailure, ReadFromTheReport) {
  const struct {
    const char* name;
    std::string report;
    // Empty when no line opens with the label. Control bytes each become '?', so ESC and tab in
    // "a\x1b[2Jb\tc" give "a?[2Jb?c", and a text of 500 bytes is cut to 200.
    std::string reason;
  } cases[] = {
      {"no such line", "==== SCAN x ====\r\nEngine: clamd at /run/c.sock\r\nERROR engine: clamd not reached\r\n", ""},
      {"the line", "Engine: clamd at 127.0.0.1:3310\r\nEngine failure: clamd at 127.0.0.1:3310 did not answer in 10 s\r\n",
       "clamd at 127.0.0.1:3310 did not answer in 10 s"},
      {"without a line end", "Engine failure: clamd unreachable at /c.sock", "clamd unreachable at /c.sock"},
      {"control bytes", "Engine failure: a\x1b[2Jb\tc\r\n", "a?[2Jb?c"},
      {"too long", "Engine failure: " + std::string(500, 'r') + "\r\n", std::string(200, 'r')},
      {"not at a line's start", "ERROR x: Engine failure: no\r\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_engine_failure(c.report), c.reason);
  }
}

TEST(ScanFailure, NamedUnderCouldNotScanOnly) {
  const std::string rule = "[-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=]\n";
  check_outcome outcome;
  outcome.upload = "C:\\UP\\GAME.ZIP";
  outcome.report_path = "C:\\BBS\\SCANNED\\SCANNED.TXT";
  outcome.scan_went_ahead = true;
  outcome.scan_status = 2;
  // Stays set through the loop below, which is what shows that the other blocks leave the reason
  // out.
  outcome.scan_failure = "clamd at 127.0.0.1:3310 did not answer PING in 5 s";
  EXPECT_EQ(format_sysop_entry(outcome), "\n\n" + rule +
                                             "  Krondelle could not scan C:\\UP\\GAME.ZIP (scanner status 2)\n"
                                             "  clamd at 127.0.0.1:3310 did not answer PING in 5 s\n" +
                                             rule);
  const struct {
    const char* name;
    // Decides before the status does: false with status 2 gives the "unable to decompress" block,
    // not "could not scan".
    bool went_ahead;
    int status;
    std::string block;  // what it is without a reason
  } others[] = {
      {"clean", true, 0, "  Krondelle Scanned C:\\UP\\GAME.ZIP,\n\tNo viruses found\n"},
      {"found", true, 1, "  Krondelle Scanned C:\\UP\\GAME.ZIP,\n  POSSIBLE VIRUS !!\n  Check C:\\BBS\\SCANNED\\SCANNED.TXT\n"},
      {"not unpacked", false, 2, " Krondelle was unable to decompress C:\\UP\\GAME.ZIP\n"},
  };
  for (const auto& c : others) {
    SCOPED_TRACE(c.name);
    outcome.scan_went_ahead = c.went_ahead;
    outcome.scan_status = c.status;
    EXPECT_EQ(format_sysop_entry(outcome), "\n\n" + rule + c.block + rule);
  }
  // The loop's last case left this false, which would select the decompress block again.
  outcome.scan_went_ahead = true;
  outcome.scan_status = 2;
  // With no reason the block closes right after the status line, with no blank line in its place.
  outcome.scan_failure.clear();
  EXPECT_EQ(format_sysop_entry(outcome),
            "\n\n" + rule + "  Krondelle could not scan C:\\UP\\GAME.ZIP (scanner status 2)\n" + rule);
}

TEST(ScanWarning, ReadFromTheReportAndSaidInEveryBlock) {
  const std::string warning = "clamd does not alert on encrypted files: set AlertEncrypted yes in its clamd.conf";
  // The "Engine:" line also speaks of encrypted files, yet only the text after the warning's own
  // label is returned.
  EXPECT_EQ(parse_engine_warning("Engine: clamd at x; no alert on encrypted files\r\nEngine warning: " + warning +
                                 "\r\nSummary: 1 file scanned\r\n"),
            warning);
  // A failure line is not taken for a warning.
  EXPECT_EQ(parse_engine_warning("Engine: clamd at x\r\nEngine failure: gone\r\n"), "");
  EXPECT_EQ(parse_engine_warning("Engine warning: a\x1b[2Jb\r\n"), "a?[2Jb");

  const std::string rule = "[-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=]\n";
  check_outcome outcome;
  outcome.upload = "C:\\UP\\GAME.ZIP";
  outcome.report_path = "C:\\BBS\\SCANNED\\SCANNED.TXT";
  outcome.scan_went_ahead = true;
  // Kept for all three statuses, while scan_failure stays empty, so the status 2 block carries the
  // warning alone.
  outcome.scan_warning = warning;
  const struct {
    const char* name;
    int status;
    // For a find, the warning stands between "POSSIBLE VIRUS" and the "Check" line; in the other
    // two it comes last.
    std::string block;
  } cases[] = {
      {"clean", 0, "  Krondelle Scanned C:\\UP\\GAME.ZIP,\n\tNo viruses found\n  " + warning + "\n"},
      {"found", 1,
       "  Krondelle Scanned C:\\UP\\GAME.ZIP,\n  POSSIBLE VIRUS !!\n  " + warning +
           "\n  Check C:\\BBS\\SCANNED\\SCANNED.TXT\n"},
      {"could not scan", 2, "  Krondelle could not scan C:\\UP\\GAME.ZIP (scanner status 2)\n  " + warning + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    outcome.scan_status = c.status;
    EXPECT_EQ(format_sysop_entry(outcome), "\n\n" + rule + c.block + rule);
  }
}

}  // namespace
}  // namespace krondell::test
