// The note a run that found nothing new leaves: its text, and whole runs
// in-process showing that a board as the note says is answered at once,
// and that every change the note cannot vouch for gets the full pass, so
// no upload is ever passed over.
#include <gtest/gtest.h>
#include <unistd.h>
#ifndef _WIN32
#include <sys/xattr.h>
#endif

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "support/fake_tool_runner.h"
#include "nothing_new_note.h"
#include "run_sequence.h"
#include "support/unit_support.h"

namespace krondell::test {
namespace {

constexpr std::int64_t second_ns = 1'000'000'000;

nothing_new_note sample_note() {
  nothing_new_note note;
  note.key = 0x0123456789abcdefu;
  note.log = {1, 2, 3 * second_ns, 4 * second_ns, 9 * second_ns};
  note.watched = {"/srv/bbs/up load", "/srv/bbs/files"};
  note.folders = {{"/srv/bbs/files", {1, 7, 5, 6, 9 * second_ns}}, {"/srv/bbs/up load", {1, 8, 5, 6, 9 * second_ns}}};
  return note;
}

TEST(NothingNewNote, TextRoundTripsAndAnythingElseIsRefused) {
  nothing_new_note note = sample_note();
  const std::string text = note_text(note).value();
  EXPECT_EQ(parse_note(text), note);
  note.retry_list = listing_stamp{1, 9, 1, 1, 9 * second_ns};
  EXPECT_EQ(parse_note(note_text(note).value()), note);

  const struct {
    const char* what;
    std::function<void(std::string&)> damage;
  } cases[] = {
      {"a byte changed", [](std::string& t) { t[t.find("up load")] = 'U'; }},
      {"cut short", [](std::string& t) { t.resize(t.size() / 2); }},
      {"empty", [](std::string& t) { t.clear(); }},
      {"another version", [](std::string& t) { t.replace(0, 22, "KRONDELL NOTHING-NEW 1"); }},
      {"a line added before the sum", [](std::string& t) { t.insert(t.rfind("SUM "), "LOG 1 2 3 4 5\n"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string damaged = text;
    c.damage(damaged);
    EXPECT_FALSE(parse_note(damaged).has_value());
  }
  // A host name with a line break could pass for another line.
  note.folders[0].host_path = "/srv/bbs/x\nFOLDER 1 2 3 4 5 /elsewhere";
  EXPECT_FALSE(note_text(note).has_value());
}

TEST(NothingNewNote, KeyTellsTheBoardsApart) {
  const dir_list dirs{{"C:\\UP", "C:\\OLD"}, {}};
  const std::vector<std::string> roots = {"", "", "/srv/bbs"};
  const std::uint64_t key = board_key("C:\\BBS\\SCANNED\\KRONDELL.001", dirs, roots, "/srv/bbs/home");
  EXPECT_EQ(board_key("C:\\BBS\\SCANNED\\KRONDELL.001", dirs, roots, "/srv/bbs/home"), key);
  EXPECT_NE(board_key("C:\\BBS\\SCANNED\\KRONDELL.001", {{"C:\\OLD", "C:\\UP"}, {}}, roots, "/srv/bbs/home"), key);
  EXPECT_NE(board_key("C:\\BBS\\SCANNED\\KRONDELL.001", {{"C:\\UP"}, {"C:\\OLD"}}, roots, "/srv/bbs/home"), key);
  EXPECT_NE(board_key("C:\\BBS\\SCANNED\\KRONDELL.001", dirs, {"", "", "/srv/other"}, "/srv/bbs/home"), key);
  EXPECT_NE(board_key("D:\\BBS\\SCANNED\\KRONDELL.001", dirs, roots, "/srv/bbs/home"), key);
  EXPECT_NE(board_key("C:\\BBS\\SCANNED\\KRONDELL.001", dirs, roots, "/srv/bbs"), key);
}

// A board on C: with C:\UP watched; each run is a new dos_system, as each
// run of the program is, the time on the file system `settle` past what the
// run's clock file there shows (a board quiet for that long).
class nothing_new_run : public ::testing::Test {
public:
  void SetUp() override {
    make_host_folders(at("WORK"));
    make_host_folders(at("BBS/SCANNED"));
    std::string chain;
    for (int line = 1; line <= 16; ++line) chain += "x\n";
    write_host_file(at("BBS/CHAIN.TXT"), chain + "C:\\BBS\\\n18\nSYSOP.LOG\n");
    write_host_file(at("DIRS.TXT"), "C:\\UP\n");
    write_host_file(at("BBS/SCANNED/KRONDELL.001"), "");
    for (const char* name : {"A.ZIP", "B.ZIP"}) write_host_file(at("UP/") + name, "data");
  }

  std::string at(const std::string& relative) const { return board.drive + "/" + relative; }

  struct run_seen {
    std::string said;
    std::vector<std::string> scans;
    host_read_counts reads;
  };

  run_seen run(std::int64_t settle = 10 * second_ns) { return run_on(board.drive, settle); }

  // A run with C: at `drive` (a board copied elsewhere, say).
  run_seen run_on(const std::string& drive, std::int64_t settle = 10 * second_ns) {
    dos_settings settings = dos_settings_from_environment();
    settings.drives = parse_drive_map("C=" + drive);
    settings.tools_folder = drive;
    const std::string here = unit_run::current_host_folder();
    if (chdir(drive.c_str()) != 0) ADD_FAILURE() << "cannot enter " << drive;
    settings.file_clock_ns = [settle](std::int64_t stamped) { return stamped + settle; };
    dos_system dos(std::move(settings));
    fake_tool_runner tools(dos, drive + "/WORK");
    // Its ZIPs are sound and hold no file: each a complete check, as a check
    // with PKUNZIP missing is not.
    tools.has_program("PKUNZIP.EXE");
    tools.every_program_ends_with(4);
    const host_read_counts before = host_reads_so_far();
    testing::internal::CaptureStdout();
    run_krondell(dos, tools, {"krondell", "C:\\WORK", "C:\\BBS"});
    dos.out().flush();
    run_seen seen{testing::internal::GetCapturedStdout(), tools.scans, {}};
    const host_read_counts after = host_reads_so_far();
    seen.reads.folder_listings = after.folder_listings - before.folder_listings;
    seen.reads.entry_stats = after.entry_stats - before.entry_stats;
    if (chdir(here.c_str()) != 0) ADD_FAILURE() << "cannot go back to " << here;
    return seen;
  }

  // Runs until one finds nothing new; how many checked something.
  int run_until_quiet() {
    for (int checks = 0; checks < 20; ++checks)
      if (run().scans.empty()) return checks;
    ADD_FAILURE() << "the board never went quiet";
    return -1;
  }

  std::string note_file() const { return at("BBS/SCANNED/KRONDELL.NIL"); }
  std::string log_text() const { return read_host_file(at("BBS/SCANNED/KRONDELL.001")); }

  unit_run board;
};

bool said_nothing_new(const std::string& said) {
  return said.find("No Compressed files found to scan\n") != std::string::npos;
}

TEST_F(nothing_new_run, QuietBoardIsAnsweredFromTheNote) {
  EXPECT_EQ(run_until_quiet(), 2);
  ASSERT_TRUE(std::filesystem::exists(note_file()));
  const std::string log = log_text();
  // Without the listings kept between runs, the full pass must list C:\UP
  // again; the note's way lists nothing of it.
  std::filesystem::remove(at("BBS/SCANNED/KRONDELL.LST"));
  const run_seen noted = run();
  EXPECT_TRUE(said_nothing_new(noted.said)) << noted.said;
  EXPECT_EQ(log_text(), log);
  std::filesystem::remove(at("BBS/SCANNED/KRONDELL.LST"));
  std::filesystem::remove(note_file());
  const run_seen full = run();
  EXPECT_TRUE(said_nothing_new(full.said)) << full.said;
  EXPECT_LT(noted.reads.folder_listings, full.reads.folder_listings);
  EXPECT_EQ(log_text(), log);
}

TEST_F(nothing_new_run, EveryChangeTheNoteCannotVouchForGetsTheFullPass) {
  const struct {
    const char* what;
    std::function<void(nothing_new_run&)> change;
    std::string checked;  // the upload the next run must check
  } cases[] = {
      {"an upload added", [](nothing_new_run& t) { write_host_file(t.at("UP/C.ZIP"), "new"); }, "C:\\UP\\C.ZIP"},
      {"a line taken out of the log",
       [](nothing_new_run& t) { write_host_file(t.at("BBS/SCANNED/KRONDELL.001"), "C:\\UP\\A.ZIP\r\n"); },
       "C:\\UP\\B.ZIP"},
      {"another folder watched",
       [](nothing_new_run& t) {
         write_host_file(t.at("NEW/D.ZIP"), "new");
         write_host_file(t.at("DIRS.TXT"), "C:\\UP\nC:\\NEW\n");
       },
       "C:\\NEW\\D.ZIP"},
      {"an upload moved in under a name checked before",
       [](nothing_new_run& t) {
         std::filesystem::remove(t.at("UP/A.ZIP"));
         write_host_file(t.at("UP/E.ZIP"), "new");
       },
       "C:\\UP\\E.ZIP"},
      {"the note damaged, an upload added",
       [](nothing_new_run& t) {
         write_host_file(t.note_file(), "KRONDELL NOTHING-NEW 1\n");
         write_host_file(t.at("UP/F.ZIP"), "new");
       },
       "C:\\UP\\F.ZIP"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    std::filesystem::remove_all(at("NEW"));
    write_host_file(at("BBS/SCANNED/KRONDELL.001"), "");
    std::filesystem::remove(at("UP/C.ZIP"));
    run_until_quiet();
    run();  // a second quiet run: the note is there and used
    ASSERT_TRUE(std::filesystem::exists(note_file()));
    c.change(*this);
    const run_seen next = run();
    ASSERT_EQ(next.scans.size(), 1u) << next.said;
    EXPECT_NE(log_text().find(c.checked), std::string::npos) << log_text();
    for (const char* name : {"C.ZIP", "E.ZIP", "F.ZIP"}) std::filesystem::remove(at("UP/") + name);
    write_host_file(at("UP/A.ZIP"), "data");
    write_host_file(at("DIRS.TXT"), "C:\\UP\n");
    std::filesystem::remove(note_file());
  }
}

// With some folders as the note has them and others changed, the pass
// looks only at the changed ones, and leaves the log and says what the full
// pass does (a copy of the board elsewhere, where no note holds, shows
// that); what it notes then carries the others.
TEST_F(nothing_new_run, ChangedFoldersAloneAreLookedAtAndTheOutcomeIsTheFullPasses) {
  for (const char* name : {"K.ZIP", "L.ZIP"}) write_host_file(at("UP2/") + name, "data");
  write_host_file(at("DIRS.TXT"), "C:\\UP\nC:\\UP2\n");
  const struct {
    const char* what;
    std::function<void(const std::string& drive)> change;
    bool checks;
  } cases[] = {
      {"a file gone from the first folder", [](const std::string& d) { std::filesystem::remove(d + "/UP/A.ZIP"); },
       false},
      {"a file gone from the second folder", [](const std::string& d) { std::filesystem::remove(d + "/UP2/L.ZIP"); },
       false},
      {"an upload in the second folder", [](const std::string& d) { write_host_file(d + "/UP2/M.ZIP", "new"); },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_host_file(at("BBS/SCANNED/KRONDELL.001"), "");
    for (const char* name : {"UP/A.ZIP", "UP2/L.ZIP"}) write_host_file(at(name), "data");
    std::filesystem::remove(at("UP2/M.ZIP"));
    std::filesystem::remove(note_file());
    EXPECT_EQ(run_until_quiet(), 4);
    run();
    ASSERT_TRUE(std::filesystem::exists(note_file()));
    c.change(board.drive);
    const std::string twin = board.drive + ".twin";
    std::filesystem::remove_all(twin);
    std::filesystem::copy(board.drive, twin, std::filesystem::copy_options::recursive);
    const run_seen partial = run();
    const run_seen full = run_on(twin);
    EXPECT_EQ(partial.said, full.said);
    EXPECT_EQ(partial.scans.size(), c.checks ? 1u : 0u);
    EXPECT_EQ(log_text(), read_host_file(twin + "/BBS/SCANNED/KRONDELL.001"));
    if (!c.checks) {
      // Noted again, carrying the folder it did not look at: the next run
      // rests on the note alone.
      std::filesystem::remove(at("BBS/SCANNED/KRONDELL.LST"));
      const run_seen next = run();
      EXPECT_TRUE(said_nothing_new(next.said)) << next.said;
      EXPECT_LT(next.reads.folder_listings, full.reads.folder_listings);
    }
    std::filesystem::remove_all(twin);
  }
}

// A pass that finds every line of the log still a file leaves the log as
// it is (blank lines between the folders' groups are the log's own, not
// files gone): no copy of it is written, so a current folder that takes no
// new file stops nothing.
TEST_F(nothing_new_run, ALogWhoseFilesAreAllThereIsNotCopied) {
  for (const char* name : {"K.ZIP", "L.ZIP"}) write_host_file(at("UP2/") + name, "data");
  write_host_file(at("DIRS.TXT"), "C:\\UP\nC:\\UP2\n");
  write_host_file(at("BBS/SCANNED/KRONDELL.001"), "");
  run_until_quiet();
  run();
  ASSERT_TRUE(std::filesystem::exists(note_file()));
  ASSERT_NE(log_text().find("\r\n\r\n"), std::string::npos) << "the groups are apart: " << log_text();
  // Where the copy would go, a folder: it cannot be written.
  std::filesystem::create_directory(at("KRONDELL.TMP"));
  write_host_file(at("UP2/M.ZIP"), "new");
  const run_seen seen = run();
  EXPECT_EQ(seen.said.find("Error writing"), std::string::npos) << seen.said;
  EXPECT_EQ(seen.scans.size(), 1u);
  EXPECT_NE(log_text().find("C:\\UP2\\M.ZIP"), std::string::npos) << log_text();
}

// What folder stamps do not show: a hidden upload's bit cleared. The
// note is never left while such an entry is there, so clearing the bit is
// seen by the next run.
TEST_F(nothing_new_run, HiddenUploadMadeVisibleIsChecked) {
#ifdef _WIN32
  GTEST_SKIP() << "the hidden bit is set here through user.DOSATTRIB, a POSIX extended attribute";
#else
  write_host_file(at("UP/H.ZIP"), "hidden");
  if (setxattr(at("UP/H.ZIP").c_str(), "user.DOSATTRIB", "0x2", 3, 0) != 0)
    GTEST_SKIP() << "no user extended attributes here";
  EXPECT_EQ(run_until_quiet(), 2);
  run();
  EXPECT_FALSE(std::filesystem::exists(note_file()));
  ASSERT_EQ(removexattr(at("UP/H.ZIP").c_str(), "user.DOSATTRIB"), 0);
  EXPECT_EQ(run().scans.size(), 1u);
  EXPECT_NE(log_text().find("C:\\UP\\H.ZIP"), std::string::npos) << log_text();
#endif
}

// Within 2 s of a change a stamp may not show a second one: no note then.
TEST_F(nothing_new_run, NoNoteWhileTheBoardHasNotSettled) {
  for (int checks = 0; checks < 4 && !run(0).scans.empty(); ++checks) {
  }
  run(0);
  EXPECT_FALSE(std::filesystem::exists(note_file()));
}

}  // namespace
}  // namespace krondell::test
