// The scanner core with libclamav in-process and the demo signatures.
#include "scan_core.h"

#include "incomplete_unpack.h"
#include "scan_test_support.h"
#include "support/manifest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>

namespace krondell {
namespace {

namespace fs = std::filesystem;
using namespace test;

scan_settings demo_settings() {
  scan_settings settings;
  settings.signatures = demo_signatures();
  return settings;
}

struct core_case {
  const char* name;
  std::function<void(const temp_folder&)> make;  // fills <temp>/UP
  int expected;
  std::vector<std::string> report_has;
  scan_limits limits{};
};

const core_case core_cases[] = {
    {"clean files", [](const temp_folder& t) {
       t.write("UP/README.TXT", "just text\r\n");
       t.write("UP/SUB/DATA.BIN", std::string(1000, '\x01'));
     }, scan_exit_clean, {"2 files scanned", "CLEAN"}},
    {"EICAR in a subfolder", [](const temp_folder& t) {
       t.write("UP/README.TXT", "just text\r\n");
       t.write("UP/SUB/TEST.COM", eicar());
     }, scan_exit_found, {"FOUND ", "SUB/TEST.COM: Krondell.Test.EICAR", "1 infected"}},
    {"EICAR in a ZIP", [](const temp_folder& t) {
       t.write("UP/ONE.ZIP", make_zip({{"README.TXT", "hi"}, {"TEST.COM", eicar()}}));
     }, scan_exit_found, {"ONE.ZIP: Krondell.Test.EICAR"}},
    {"EICAR in a ZIP in a ZIP", [](const temp_folder& t) {
       const std::string inner = make_zip({{"TEST.COM", eicar()}});
       t.write("UP/OUTER.ZIP", make_zip({{"NOTE.TXT", "hi"}, {"INNER.ZIP", inner}}));
     }, scan_exit_found, {"OUTER.ZIP: Krondell.Test.EICAR"}},
    {"encrypted ZIP", [](const temp_folder& t) {
       t.write("UP/LOCKED.ZIP", make_encrypted_zip({{"README.TXT", "harmless"}}, "secret"));
     }, scan_exit_found, {"LOCKED.ZIP: Heuristics.Encrypted.Zip"}},
    {"incomplete unpack evidence", [](const temp_folder& t) {
       fs::create_directories(t.path() / "UP");
       ASSERT_TRUE(write_incomplete_unpack((t.path() / "UP/_INCMPL.000").string(),
                                           "C:\\IN\\GAME.ARC", "SETUP.EXE",
                                           "unsupported method 9"));
       t.write("UP/OTHER.TXT", "fine");
     }, scan_exit_found,
     {"INCOMPLETE UNPACK ", "_INCMPL.000: archive C:\\IN\\GAME.ARC, member SETUP.EXE, "
                            "reason unsupported method 9", "1 incomplete unpack,"}},
    {"file past the size limit", [](const temp_folder& t) {
       t.write("UP/BIG.BIN", std::string(64 * 1024, 'x'));
     }, scan_exit_found, {"BIG.BIN: Heuristics.Limits.Exceeded"}, {4096, 0, 0, 0}},
    {"ZIP nested past the recursion limit", [](const temp_folder& t) {
       std::string nested = make_zip({{"TEST.TXT", "deep"}});
       for (int level = 0; level < 4; ++level) {
         nested = make_zip({{"LEVEL.ZIP", nested}});
       }
       t.write("UP/DEEP.ZIP", nested);
     }, scan_exit_found, {"DEEP.ZIP: Heuristics.Limits.Exceeded"}, {0, 0, 2, 0}},
    {"symlink inside the folder", [](const temp_folder& t) {
       t.write("UP/REAL.TXT", "fine");
       fs::create_symlink("/etc/hostname", t.path() / "UP/LINK.TXT");
     }, scan_exit_failed, {"ERROR ", "LINK.TXT: not a regular file", "FAILED"}},
    {"finding outranks an error", [](const temp_folder& t) {
       t.write("UP/TEST.COM", eicar());
       fs::create_symlink("/etc/hostname", t.path() / "UP/LINK.TXT");
     }, scan_exit_found, {"1 infected", "1 error"}},
    {"empty folder", [](const temp_folder& t) { fs::create_directories(t.path() / "UP"); },
     scan_exit_clean, {"0 files scanned"}},
};

TEST(scan_core, outcomes_and_report_lines) {
  for (const core_case& c : core_cases) {
    SCOPED_TRACE(c.name);
    const temp_folder temp;
    c.make(temp);
    scan_settings settings = demo_settings();
    settings.limits = c.limits;
    std::string summary;
    const fs::path report = temp.path() / "SCAN.LOG";
    EXPECT_EQ(scan_target(settings, (temp.path() / "UP").string(), report.string(), summary),
              c.expected)
        << read_host_file(report);
    const std::string text = read_host_file(report);
    for (const std::string& part : c.report_has) {
      EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    }
    EXPECT_EQ(count_of(text, "\nSummary: "), 1u);
    EXPECT_NE(summary.find(c.expected == scan_exit_clean   ? "CLEAN"
                           : c.expected == scan_exit_found ? "FOUND"
                                                           : "FAILED"),
              std::string::npos)
        << summary;
  }
}

TEST(scan_core, no_signatures_is_a_failure_never_clean) {
  const temp_folder temp;
  temp.write("UP/A.TXT", "text");
  temp.write("EMPTYDB/readme.txt", "not a database");
  const std::string sources[] = {(temp.path() / "NOPE.NDB").string(),
                                 (temp.path() / "EMPTYDB").string()};
  for (const std::string& source : sources) {
    SCOPED_TRACE(source);
    scan_settings settings;
    settings.signatures = source;
    std::string summary;
    const fs::path report = temp.path() / "SCAN.LOG";
    EXPECT_EQ(scan_target(settings, (temp.path() / "UP").string(), report.string(), summary),
              scan_exit_failed);
    EXPECT_NE(read_host_file(report).find("ERROR engine: "), std::string::npos);
  }
}

TEST(scan_core, missing_target_fails) {
  const temp_folder temp;
  std::string summary;
  EXPECT_EQ(scan_target(demo_settings(), (temp.path() / "GONE").string(),
                        (temp.path() / "SCAN.LOG").string(), summary),
            scan_exit_failed);
  EXPECT_NE(read_host_file(temp.path() / "SCAN.LOG").find("target not found"), std::string::npos);
}

TEST(scan_core, unwritable_report_turns_clean_into_failed) {
  const temp_folder temp;
  temp.write("UP/A.TXT", "text");
  std::string summary;
  EXPECT_EQ(scan_target(demo_settings(), (temp.path() / "UP").string(),
                        (temp.path() / "NO/SUCH/DIR/SCAN.LOG").string(), summary),
            scan_exit_failed);
  EXPECT_NE(summary.find("report file could not be written"), std::string::npos);
}

TEST(scan_core, dos_label_names_files_in_the_report) {
  const temp_folder temp;
  temp.write("UP/SUB/TEST.COM", eicar());
  scan_settings settings = demo_settings();
  settings.target_label = "C:\\UP";
  std::string summary;
  const fs::path report = temp.path() / "SCAN.LOG";
  EXPECT_EQ(scan_target(settings, (temp.path() / "UP").string(), report.string(), summary),
            scan_exit_found);
  const std::string text = read_host_file(report);
  EXPECT_NE(text.find("Target: C:\\UP\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("FOUND C:\\UP\\SUB\\TEST.COM: Krondell.Test.EICAR"), std::string::npos)
      << text;
}

TEST(scan_core, hostile_file_names_cannot_forge_report_lines) {
  const temp_folder temp;
  temp.write("UP/X\r\nSummary: 0 files scanned CLEAN\r\n.COM", eicar());
  std::string summary;
  const fs::path report = temp.path() / "SCAN.LOG";
  EXPECT_EQ(scan_target(demo_settings(), (temp.path() / "UP").string(), report.string(), summary),
            scan_exit_found);
  const std::string text = read_host_file(report);
  EXPECT_EQ(count_of(text, "\nSummary: "), 1u) << text;
  EXPECT_EQ(count_of(text, "\r\n"), count_of(text, "\n"));
}

// The unpacking tools' real inputs must not trip the heuristics: every
// collection archive whose members all unpack raises no alarm.
void expect_no_false_alarm(const std::vector<manifest_row>& rows) {
  std::set<std::string> archives;
  std::set<std::string> not_ok;
  for (const manifest_row& row : rows) {
    (row.expect == "ok" ? archives : not_ok).insert(row.archive);
  }
  ASSERT_FALSE(archives.empty());
  const temp_folder temp;
  for (const std::string& archive : archives) {
    if (not_ok.count(archive) != 0) {
      continue;
    }
    SCOPED_TRACE(archive);
    std::string summary;
    EXPECT_EQ(
        scan_target(demo_settings(), fixture_path(archive).string(), (temp.path() / "SCAN.LOG").string(), summary),
        scan_exit_clean)
        << summary;
  }
}

TEST(scan_core, collection_archives_raise_no_false_alarm) {
  expect_no_false_alarm(repository_manifest(archives_manifest));
}

// The GPL and LGPL archives kept in the shared folder only.
TEST(scan_core_FromShared, shared_only_archives_raise_no_false_alarm) {
  KRONDELL_NEED_SHARED_FIXTURES();
  expect_no_false_alarm(shared_only_manifest(archives_manifest));
}

// A back end that answers from a table, to pin down how verdicts combine.
class table_backend final : public scan_backend {
public:
  explicit table_backend(std::map<std::string, file_verdict> verdicts)
      : verdicts_(std::move(verdicts)) {}
  bool start(std::string&) override { return true; }
  file_verdict scan_file(const std::string& host_path) override {
    const auto found = verdicts_.find(fs::path(host_path).filename().string());
    return found == verdicts_.end() ? file_verdict{} : found->second;
  }
  std::string describe() const override { return "table"; }

private:
  std::map<std::string, file_verdict> verdicts_;
};

TEST(scan_core, an_unreadable_file_alone_fails_the_scan) {
  const temp_folder temp;
  temp.write("UP/A.TXT", "a");
  temp.write("UP/B.TXT", "b");
  table_backend backend({{"B.TXT", {file_verdict::kind::error, "not scanned: Can't open"}}});
  std::string summary;
  const fs::path report = temp.path() / "SCAN.LOG";
  EXPECT_EQ(scan_target_with(backend, {}, (temp.path() / "UP").string(), report.string(), summary),
            scan_exit_failed);
  EXPECT_NE(read_host_file(report).find("ERROR "), std::string::npos);
}

TEST(scan_core, report_is_appended_never_truncated) {
  const temp_folder temp;
  temp.write("UP/A.TXT", "a");
  const fs::path report = temp.write("SCAN.LOG", "earlier sysop notes\r\n");
  std::string summary;
  EXPECT_EQ(scan_target(demo_settings(), (temp.path() / "UP").string(), report.string(), summary),
            scan_exit_clean);
  temp.write("UP/TEST.COM", eicar());
  EXPECT_EQ(scan_target(demo_settings(), (temp.path() / "UP").string(), report.string(), summary),
            scan_exit_found);
  const std::string text = read_host_file(report);
  EXPECT_EQ(text.rfind("earlier sysop notes\r\n", 0), 0u);
  EXPECT_EQ(count_of(text, "==== SCAN "), 2u);
  const std::size_t first_clean = text.find("CLEAN");
  const std::size_t then_found = text.find("Krondell.Test.EICAR");
  ASSERT_NE(first_clean, std::string::npos);
  ASSERT_NE(then_found, std::string::npos);
  EXPECT_LT(first_clean, then_found);
}

}  // namespace
}  // namespace krondell
