// The checks that matter on each kind of board krondell serves: WWIV 5's
// (chain.txt of LF lines in the node folder, host paths, inst-001.log,
// lower-case uploads) and a DOS board's (CHAIN.TXT of CR LF lines, DOS
// paths, SYSOP.LOG, upper-case uploads). A fault in reading either form
// fails here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dos_probes.h"
#include "support/board.h"

namespace krondell::test {
namespace {

const std::string rule = "[-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=]\r\n";
const std::string scan_of_work = "SCAN C:\\WORK /REPORT C:\\BBS\\SCANNED\\SCANNED.TXT\n";

std::string unzip_of(const std::string& upload) {
  return "PKUNZIP C:\\WORK\\_UPL000.ZIP C:\\WORK (copy of " + upload + ")\n";
}

// A board that has run before (its checked-files log is there), watching C:\UP.
void prepare(const board& b) {
  b.add_real_tools();
  b.add_fake_tools();
  b.write_chain();
  b.write_dirs("C:\\UP\n");
  b.put("C:\\BBS\\SCANNED\\KRONDELL.001", "");
}

// The entries of the gfiles folder that are the sysop's log in any case.
std::vector<std::string> sysop_logs_in_gfiles(const board& b) {
  std::vector<std::string> logs;
  for (const std::string& name : host_names(b.host("C:\\BBS")))
    if (dos_upper_text(name) == dos_upper_text(sysop_log_name(b.form))) logs.push_back(name);
  return logs;
}

class BoardForms : public testing::TestWithParam<board_form> {};

// A run after uploads checks the waiting one, says so in the sysop's log
// and records it. The log, new, takes the name line 19 gives it, which is
// the file the board reads (WWIV 5 merges gfiles/inst-001.log into its
// daily log and would never see INST-001.LOG).
TEST_P(BoardForms, AnUploadIsCheckedSaidAndRecorded) {
  struct verdict_case {
    const char* name;
    int scanner;
    std::string said;
  };
  const verdict_case cases[] = {
      {"clean", 0, "\tNo viruses found\r\n"},
      {"infected", 1, "  POSSIBLE VIRUS !!\r\n  Check C:\\BBS\\SCANNED\\SCANNED.TXT\r\n"},
  };
  for (const verdict_case& c : cases) {
    SCOPED_TRACE(c.name);
    board b(GetParam());
    prepare(b);
    b.put_upload("C:\\UP\\GAME.ZIP", "zip");
    b.archive_holds("GAME.ZIP", "README.TXT");
    b.scanner_status(c.scanner);
    const run_result result = b.run_after_title();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(b.calls(), unzip_of("C:\\UP\\GAME.ZIP") + scan_of_work) << result.out;
    EXPECT_EQ(b.scanner_saw(), "[README.TXT _INUSE.TXT _ORIGIN.TXT _UPL000.ZIP ]\n");
    EXPECT_EQ(b.sysop_log(), "\r\n\r\n" + rule + "  Krondelle Scanned C:\\UP\\GAME.ZIP,\r\n" + c.said + rule);
    EXPECT_EQ(sysop_logs_in_gfiles(b), std::vector<std::string>{std::string(sysop_log_name(b.form))});
    EXPECT_EQ(b.log(), "C:\\UP\\GAME.ZIP\r\n");
    EXPECT_EQ(read_host_file(b.upload_host_path("C:\\UP\\GAME.ZIP")), "zip");
    EXPECT_EQ(host_names(b.host("C:\\WORK")), std::vector<std::string>{});
  }
}

// The hook's run, with the upload as the board's hook names it: that
// upload is checked before the one waiting; infected, it leaves the board
// for QUARANT under the name it had on disk, and is not taken as checked.
// The lines the board wrote in the sysop's log before stay.
TEST_P(BoardForms, TheHooksUploadIsCheckedFirstAndAnInfectedOneLeavesTheBoard) {
  board b(GetParam());
  prepare(b);
  const std::string boards_own = "   The sysop logged on\r\n";
  b.put("C:\\BBS\\" + std::string(sysop_log_name(b.form)), boards_own);
  b.put_upload("C:\\UP\\AAA.ZIP", "zip");
  b.put_upload("C:\\UP\\NEW.ZIP", "new");
  b.archive_holds("NEW.ZIP", "README.TXT");
  b.scanner_status(1);
  run_options options;
  options.arguments = {"--upload", b.scratch_folder(), b.chain_folder(), b.hook_upload("C:\\UP\\NEW.ZIP")};
  const run_result result = b.run_after_title(options);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(b.calls(), unzip_of("C:\\UP\\NEW.ZIP") + scan_of_work) << result.out;
  const std::string moved =
      b.host("C:\\BBS\\SCANNED\\QUARANT") + "/" + upload_file_name(b.form, "NEW.ZIP");
  EXPECT_EQ(b.sysop_log(), boards_own + "\r\n\r\n" + rule + "  Krondelle Scanned C:\\UP\\NEW.ZIP,\r\n" +
                               "  POSSIBLE VIRUS !!\r\n  Moved to " + moved + "\r\n  Check C:\\BBS\\SCANNED\\SCANNED.TXT\r\n" +
                               rule);
  EXPECT_EQ(sysop_logs_in_gfiles(b), std::vector<std::string>{std::string(sysop_log_name(b.form))});
  EXPECT_FALSE(host_exists(b.upload_host_path("C:\\UP\\NEW.ZIP")));
  EXPECT_EQ(read_host_file(moved), "new");
  EXPECT_EQ(read_host_file(b.upload_host_path("C:\\UP\\AAA.ZIP")), "zip");
  EXPECT_EQ(b.log(), "");
}

INSTANTIATE_TEST_SUITE_P(Boards, BoardForms, testing::Values(board_form::wwiv5, board_form::dos),
                         [](const testing::TestParamInfo<board_form>& form) {
                           return std::string(form_name(form.param));
                         });

}  // namespace
}  // namespace krondell::test
