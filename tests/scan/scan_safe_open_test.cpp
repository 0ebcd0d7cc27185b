// The scanner against what may be put in place of a file: a FIFO swapped in
// for a listed file, and a symlink, FIFO or folder where the report goes.
#include "scan_core.h"

#include "scan_test_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <utility>

namespace krondell {
namespace {

namespace fs = std::filesystem;
using namespace test;

// A back end that finds nothing and runs a step before its first file, to
// change the folder between the listing and the next file's open.
class swapping_backend final : public scan_backend {
public:
  explicit swapping_backend(std::function<void()> swap) : swap_(std::move(swap)) {}
  bool start(std::string&) override { return true; }
  file_verdict scan_file(const std::string&) override {
    if (swap_) std::exchange(swap_, nullptr)();
    return {};
  }
  std::string describe() const override { return "swapping"; }

private:
  std::function<void()> swap_;
};

TEST(scan_safe_open, file_swapped_for_a_fifo_after_the_listing_is_an_error_not_a_wait) {
  const temp_folder temp;
  temp.write("UP/A.TXT", "a");
  const fs::path b = temp.write("UP/B.TXT", "b");
  swapping_backend backend([&b] {
    fs::remove(b);
    ASSERT_EQ(mkfifo(b.c_str(), 0666), 0);
  });
  const fs::path report = temp.path() / "SCAN.LOG";
  std::string summary;
  EXPECT_EQ(scan_target_with(backend, {}, (temp.path() / "UP").string(), report.string(), summary), scan_exit_failed);
  EXPECT_NE(read_host_file(report).find("B.TXT: not a regular file, not scanned"), std::string::npos)
      << read_host_file(report);
}

// The report is appended to a regular file only: anything else at its name
// is refused, never followed, written or waited on, and a clean scan then
// reads as failed.
TEST(scan_safe_open, report_in_place_of_a_link_fifo_or_folder_is_refused) {
  struct report_case {
    const char* name;
    std::function<void(const fs::path& report, const fs::path& outside)> plant;
  };
  const report_case cases[] = {
      {"dangling symlink",
       [](const fs::path& report, const fs::path& outside) { fs::create_symlink(outside, report); }},
      {"symlink to a file",
       [](const fs::path& report, const fs::path& outside) {
         write_host_file(outside.string(), "sysop's file\r\n");
         fs::create_symlink(outside, report);
       }},
      {"fifo", [](const fs::path& report, const fs::path&) { ASSERT_EQ(mkfifo(report.c_str(), 0666), 0); }},
      {"folder", [](const fs::path& report, const fs::path&) { fs::create_directories(report); }},
  };
  for (const report_case& c : cases) {
    SCOPED_TRACE(c.name);
    const temp_folder temp;
    temp.write("UP/A.TXT", "text");
    const fs::path report = temp.path() / "SCAN.LOG";
    const fs::path outside = temp.path() / "OUTSIDE.TXT";
    c.plant(report, outside);
    swapping_backend backend(nullptr);
    std::string summary;
    EXPECT_EQ(scan_target_with(backend, {}, (temp.path() / "UP").string(), report.string(), summary), scan_exit_failed);
    EXPECT_NE(summary.find("report file refused: a link or not a regular file"), std::string::npos) << summary;
    EXPECT_EQ(host_exists(outside.string()) ? read_host_file(outside.string()) : std::string("none"),
              std::string(c.name) == "symlink to a file" ? "sysop's file\r\n" : "none");
  }
}

}  // namespace
}  // namespace krondell
