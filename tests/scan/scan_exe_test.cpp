// SCAN.EXE end to end: arguments, exit codes, environment, report file.
#include "scan_test_support.h"

#include <gtest/gtest.h>

namespace krondell {
namespace {

using namespace test;

const std::string scan_exe = KRONDELL_SCAN_EXE;

int run_scan(const std::vector<std::string>& arguments, const std::string& signatures) {
  return exit_code_of(scan_exe, arguments,
                      {{"KRONDELL_SIGNATURES", signatures}, {"KRONDELL_CLAMD", ""}});
}

TEST(scan_exe, clean_then_infected_appends_two_blocks) {
  const temp_folder temp;
  temp.write("UP/README.TXT", "hello");
  const std::string up = (temp.path() / "UP").string();
  const std::string report = (temp.path() / "SCAN.LOG").string();
  EXPECT_EQ(run_scan({up, "/REPORT", report}, demo_signatures()), 0);
  temp.write("UP/GAME.ZIP", make_zip({{"TEST.COM", eicar()}}));
  EXPECT_EQ(run_scan({up, "/report", report}, demo_signatures()), 1);
  const std::string text = read_host_file(report);
  EXPECT_EQ(count_of(text, "==== SCAN "), 2u) << text;
  EXPECT_EQ(count_of(text, "Summary: "), 2u) << text;
  EXPECT_NE(text.find("GAME.ZIP: Krondell.Test.EICAR"), std::string::npos) << text;
}

TEST(scan_exe, single_file_target) {
  const temp_folder temp;
  const std::string report = (temp.path() / "SCAN.LOG").string();
  EXPECT_EQ(run_scan({temp.write("A.TXT", "text").string(), "/REPORT", report},
                     demo_signatures()), 0);
  EXPECT_EQ(run_scan({temp.write("B.COM", eicar()).string(), "/REPORT", report},
                     demo_signatures()), 1);
}

TEST(scan_exe, missing_signatures_exit_2) {
  const temp_folder temp;
  temp.write("UP/A.TXT", "text");
  const std::string report = (temp.path() / "SCAN.LOG").string();
  EXPECT_EQ(run_scan({(temp.path() / "UP").string(), "/REPORT", report},
                     (temp.path() / "NONE.NDB").string()), 2);
  EXPECT_NE(read_host_file(report).find("FAILED"), std::string::npos);
}

TEST(scan_exe, bad_arguments_exit_2_and_write_nothing) {
  const temp_folder temp;
  const std::string up = temp.write("UP/A.TXT", "text").parent_path().string();
  const std::string report = (temp.path() / "SCAN.LOG").string();
  const std::vector<std::vector<std::string>> cases = {
      {},
      {up},
      {up, "/REPORT"},
      {"/REPORT", report},
      {up, "/REPORT", report, "extra"},
      {up, "/REPORT", report, "/REPORT", report},
      {up, "/X", "/REPORT", report},
      {up, "/REPORT", ""},
      {"", "/REPORT", report},
  };
  for (const auto& arguments : cases) {
    std::string shown;
    for (const std::string& a : arguments) {
      shown += "[" + a + "] ";
    }
    SCOPED_TRACE(shown);
    EXPECT_EQ(run_scan(arguments, demo_signatures()), 2);
  }
  EXPECT_FALSE(std::filesystem::exists(report));
}

TEST(scan_exe, report_switch_may_come_first) {
  const temp_folder temp;
  const std::string report = (temp.path() / "SCAN.LOG").string();
  EXPECT_EQ(run_scan({"/Report", report, temp.write("A.TXT", "text").string()},
                     demo_signatures()), 0);
}

}  // namespace
}  // namespace krondell
