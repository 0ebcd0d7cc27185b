// The paths the sysop reads name a board's file as a DOS path with its
// drive, or as the host names it, never by a mix of the two: however
// DIRS.TXT names the folder, in the block, the checked-files log, the
// report and --report. A log kept under the old text of a folder still
// counts.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/board.h"

namespace krondell::test {
namespace {

// The lines of a text that name `name` and hold both separators.
std::vector<std::string> mixed_lines(std::string_view text, std::string_view name) {
  std::vector<std::string> mixed;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(at, end - at);
    if (line.find(name) != std::string_view::npos && line.find('/') != std::string_view::npos &&
        line.find('\\') != std::string_view::npos)
      mixed.emplace_back(line);
    at = end + 1;
  }
  return mixed;
}

void prepare(const board& b, const std::string& dirs) {
  b.add_real_tools();
  b.add_fake_tools();
  b.write_chain();
  b.write_dirs(dirs);
  b.put("C:\\BBS\\SCANNED\\KRONDELL.001", "");
}

run_options host_root_as_c() {
  run_options options;
  options.unset_drives = true;
  return options;
}

struct shown_case {
  const char* name;
  board_form form;
  std::string upload;  // on C:
  std::function<std::string(const board&)> dirs_line;
  std::function<run_options(const board&)> options;
  std::function<std::string(const board&)> folder_shown;  // the upload's folder
  std::function<std::string(const board&)> gfiles_shown;
};

TEST(ShownPaths, AWatchedFolderIsShownAsADosPathWithItsDrive) {
  const auto board_drives = [](const board&) { return run_options(); };
  const auto host_root = [](const board&) { return host_root_as_c(); };
  const auto on_c = [](const char* dos) { return [dos](const board&) { return std::string(dos); }; };
  const auto host_of = [](const char* dos) { return [dos](const board& b) { return b.host(dos); }; };
  const auto on_host_root = [](const char* dos) { return [dos](const board& b) { return shown_on_c(b.host(dos)); }; };
  const shown_case cases[] = {
      {"DOS path on a mapped drive", board_form::dos, "C:\\UP\\GAME.ZIP", on_c("C:\\UP"), board_drives, on_c("C:\\UP"),
       on_c("C:\\BBS")},
      {"DOS path written with slashes", board_form::dos, "C:\\UP\\GAME.ZIP", on_c("C:/UP"), board_drives,
       on_c("C:\\UP"), on_c("C:\\BBS")},
      {"host path on a mapped drive", board_form::dos, "C:\\UP\\GAME.ZIP", host_of("C:\\UP"), board_drives,
       on_c("C:\\UP"), on_c("C:\\BBS")},
      {"host path with a separator at its end", board_form::dos, "C:\\UP\\GAME.ZIP",
       [](const board& b) { return b.host("C:\\UP") + "/"; }, board_drives, on_c("C:\\UP"), on_c("C:\\BBS")},
      {"host path on the deepest drive that holds it", board_form::dos, "C:\\AREAS\\UP\\GAME.ZIP",
       host_of("C:\\AREAS\\UP"),
       [](const board& b) {
         run_options options;
         options.drives = "C=" + b.drive + ";D=" + b.host("C:\\AREAS");
         return options;
       },
       on_c("D:\\UP"), on_c("C:\\BBS")},
      {"WWIV 5 board, host paths on a mapped drive", board_form::wwiv5, "C:\\UP\\GAME.ZIP", host_of("C:\\UP"),
       board_drives, on_c("C:\\UP"), on_c("C:\\BBS")},
      {"WWIV 5 board, host paths on C: the host's root", board_form::wwiv5, "C:\\UP\\GAME.ZIP", host_of("C:\\UP"),
       host_root, on_host_root("C:\\UP"), on_host_root("C:\\BBS")},
  };
  for (const shown_case& c : cases) {
    SCOPED_TRACE(c.name);
    board b(c.form);
    prepare(b, c.dirs_line(b) + "\n");
    b.put_upload(c.upload, "zip");
    b.archive_holds("GAME.ZIP", "EVIL.COM");
    b.scanner_status(1);
    const std::string shown = c.folder_shown(b) + "\\GAME.ZIP";
    const run_result result = b.run(c.options(b));
    const std::string log = b.sysop_log();
    EXPECT_NE(log.find("  Krondelle Scanned " + shown + ",\r\n  POSSIBLE VIRUS !!\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("  Check " + c.gfiles_shown(b) + "\\SCANNED\\SCANNED.TXT\r\n"), std::string::npos) << log;
    EXPECT_EQ(b.log(), shown + "\r\n");
    EXPECT_NE(b.calls().find("(copy of " + shown + ")"), std::string::npos) << b.calls();
    // DIRS.TXT keeps the folder as the sysop wrote it.
    EXPECT_EQ(b.dirs(), c.dirs_line(b) + "\r\n");
    EXPECT_EQ(mixed_lines(result.out, "GAME.ZIP"), std::vector<std::string>()) << result.out;
    EXPECT_EQ(mixed_lines(log, "SCANNED.TXT"), std::vector<std::string>()) << log;
    run_options report = c.options(b);
    report.arguments = {"--report", b.chain_folder()};
    const run_result reported = b.run(report);
    EXPECT_NE(reported.out.find("  virus          " + shown + "\n"), std::string::npos) << reported.out;
  }
}

// A host path no mapped drive holds has no DOS path for the companion
// programs to be given: the folder is not watched, the console says why,
// and DIRS.TXT keeps the line for when the drive map names its drive.
TEST(ShownPaths, AHostPathOnNoMappedDriveIsNotWatchedAndSaidSo) {
  board b;
  const std::string elsewhere = b.root + "/elsewhere";
  write_host_file(elsewhere + "/OTHER.ZIP", "zip");
  const std::string dirs = elsewhere + "\r\nC:\\UP\r\n";
  prepare(b, dirs);
  b.put("C:\\UP\\GAME.ZIP", "zip");
  b.archive_holds("GAME.ZIP", "README.TXT");
  const run_result result = b.run_after_title();
  EXPECT_EQ(result.out.rfind("DIRS.TXT: " + elsewhere + " is on no drive KRONDELL_DRIVES maps: not watched\n", 0), 0u)
      << result.out;
  EXPECT_EQ(b.dirs(), dirs);
  EXPECT_EQ(b.calls().find("OTHER.ZIP"), std::string::npos) << b.calls();
  EXPECT_NE(b.sysop_log().find("  Krondelle Scanned C:\\UP\\GAME.ZIP,\r\n"), std::string::npos) << b.sysop_log();
}

// An upload whose DOS path shows an alias, in a folder DIRS.TXT names by
// its host path: the block gives the DOS path with its drive, then the
// host path.
TEST(ShownPaths, AnAliasInAHostPathFolderComesWithItsHostPath) {
  board b;
  prepare(b, b.host("C:\\UP") + "\n");
  write_host_file(b.host("C:\\UP") + "/My Cool Game v2.zip", "zip");
  b.run_after_title();
  const std::string log = b.sysop_log();
  const std::size_t aliased = log.find("Krondelle was unable to decompress C:\\UP\\MY~");
  ASSERT_NE(aliased, std::string::npos) << log;
  const std::size_t next = log.find("\r\n", aliased) + 2;
  EXPECT_EQ(log.substr(next, log.find("\r\n", next) - next),
            "  Host path: " + b.host("C:\\UP") + "/My Cool Game v2.zip");
  EXPECT_EQ(b.retry_list().rfind("C:\\UP\\MY~", 0), 0u) << b.retry_list();
}

// A log kept while the folder was watched under its line upper-cased
// ("/TMP/.../UP\GAME.ZIP", C: the host's root), with DIRS.TXT as the sysop
// wrote it or as such a run rewrote it (upper-cased): its uploads are not
// checked again, the new one is, and the log is then kept under the text
// the folder is watched under now, each upload once.
TEST(ShownPaths, ALogKeptUnderTheOldTextStillCounts) {
  for (const bool upper_cased_list : {false, true}) {
    SCOPED_TRACE(upper_cased_list ? "DIRS.TXT upper-cased" : "DIRS.TXT as written");
    board b(board_form::wwiv5);
    const std::string folder = b.host("C:\\UP");
    std::string old_text = folder;
    for (char& ch : old_text) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    prepare(b, (upper_cased_list ? old_text : folder) + "\r\n");
    b.put_upload("C:\\UP\\GAME.ZIP", "zip");
    b.put_upload("C:\\UP\\OLD.ZIP", "zip");
    b.put_upload("C:\\UP\\NEW.ZIP", "zip");
    b.archive_holds("NEW.ZIP", "README.TXT");
    b.put("C:\\BBS\\SCANNED\\KRONDELL.001", old_text + "\\GAME.ZIP\r\n" + old_text + "\\OLD.ZIP\r\n");
    const std::string shown = shown_on_c(folder);
    b.run(host_root_as_c());
    EXPECT_EQ(b.calls().find("GAME.ZIP"), std::string::npos) << b.calls();
    EXPECT_EQ(b.calls().find("OLD.ZIP"), std::string::npos) << b.calls();
    EXPECT_NE(b.calls().find("(copy of " + shown + "\\NEW.ZIP)"), std::string::npos) << b.calls();
    EXPECT_EQ(b.log(), shown + "\\GAME.ZIP\r\n" + shown + "\\NEW.ZIP\r\n" + shown + "\\OLD.ZIP\r\n");
    b.clear_calls();
    const run_result again = b.run(host_root_as_c());
    EXPECT_EQ(b.calls(), "");
    EXPECT_NE(again.out.find("No Compressed files found to scan\n"), std::string::npos) << again.out;
  }
}

}  // namespace
}  // namespace krondell::test
