// Checking one upload in-process, with a fake tool runner: the outcome for
// each scanner answer, the nested passes, and uploads that must never read
// as clean.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "support/fake_tool_runner.h"
#include "file_check.h"
#include "quarantine_moves.h"
#include "scanned_log.h"
#include "sysop_log.h"
#include "support/unit_support.h"

namespace krondell::test {
namespace {

const std::string sfx_text = std::string("Self-Extract ") + "Utility";
// A ZIP local header for A.TXT, as a self-extractor's data starts.
const std::string zip_local_header =
    std::string("PK\x03\x04\x14", 5) + std::string(21, '\0') + std::string("\x05\0\0\0", 4) + "A.TXT";

struct check_board {
  check_board() : tools(*run.dos, run.drive + "/WORK") {
    make_host_folders(run.drive + "/WORK");
    make_host_folders(run.drive + "/UP");
    make_host_folders(run.drive + "/BBS/SCANNED");
    run.dos->listings().forget_all_folders();
  }

  void upload(const std::string& name, const std::string& bytes = "packed") {
    write_host_file(run.drive + "/UP/" + name, bytes);
    run.dos->listings().forget_all_folders();
  }

  step_result<check_outcome> check(const std::string& name, FileKind kind) {
    return check_file(*run.dos, tools, setting, log, "C:\\UP\\" + name, kind);
  }

  std::string sysop_log() const { return read_host_file(run.drive + "/BBS/SYSOP.LOG"); }
  std::string checked_log() const {
    return host_exists(run.drive + "/BBS/SCANNED/KRONDELL.001") ? read_host_file(run.drive + "/BBS/SCANNED/KRONDELL.001")
                                                                 : std::string();
  }
  std::string retry_list() const {
    return host_exists(run.drive + "/BBS/SCANNED/KRONDELL.ERR") ? read_host_file(run.drive + "/BBS/SCANNED/KRONDELL.ERR")
                                                                 : std::string();
  }

  unit_run run;
  fake_tool_runner tools;
  check_setting setting{"C:\\WORK", "C:\\BBS\\SCANNED", "C:\\BBS\\SYSOP.LOG", {true, true}, default_kinds(), {}, false};
  scanned_log log{"C:\\BBS\\SCANNED\\KRONDELL.001", {"C:\\UP"}};
};

// GAME.ZIP holds a ZIP that holds a ZIP ... twelve deep. Each level's name
// sorts before the one that held it, so every level takes a pass of its own.
void nest_deeper_than_the_passes(fake_tool_runner& tools) {
  const auto level_name = [](int level) {
    std::string name = "L";
    name += std::to_string(90 - level);
    return name += ".ZIP";
  };
  tools.unpacks("PKUNZIP C:\\WORK\\_UPL000.ZIP C:\\WORK", {{level_name(0), "z"}});
  for (int level = 0; level < 12; ++level)
    tools.unpacks("PKUNZIP C:\\WORK\\" + level_name(level) + " C:\\WORK", {{level_name(level + 1), "z"}});
}

TEST(CheckFile, OutcomeForEachScannerAnswer) {
  struct answer_case {
    int status;
    check_verdict verdict;
    const char* block_line;
    bool recorded;
  };
  const answer_case cases[] = {
      {0, check_verdict::clean, "\tNo viruses found\r\n", true},
      {1, check_verdict::possible_virus, "  POSSIBLE VIRUS !!\r\n  Check C:\\BBS\\SCANNED\\SCANNED.TXT\r\n", true},
      {2, check_verdict::could_not_scan, "could not scan C:\\UP\\GAME.ZIP (scanner status 2)", false},
      {256, check_verdict::could_not_scan, "(scanner status 256)", false},
      {-1, check_verdict::could_not_scan, "(scanner status -1)", false},
  };
  for (const answer_case& c : cases) {
    SCOPED_TRACE(c.status);
    check_board board;
    board.upload("GAME.ZIP");
    board.tools.unpacks("PKUNZIP C:\\WORK\\_UPL000.ZIP C:\\WORK", {{"README.TXT", "hello"}});
    board.tools.scanner([&c](const std::vector<std::string>&) { return c.status; });
    auto outcome = board.check("GAME.ZIP", FileKind::zip);
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(outcome.value().verdict(), c.verdict);
    EXPECT_EQ(board.tools.scans, std::vector<std::string>{"C:\\WORK"});
    EXPECT_NE(board.sysop_log().find(c.block_line), std::string::npos) << board.sysop_log();
    EXPECT_EQ(board.checked_log(), c.recorded ? "C:\\UP\\GAME.ZIP\r\n" : "");
    EXPECT_EQ(board.retry_list(), c.recorded ? "" : "C:\\UP\\GAME.ZIP\r\n");
  }
}

TEST(CheckFile, ArchivesInsideAreUnpackedInTurn) {
  check_board board;
  board.upload("GAME.ZIP");
  board.tools.unpacks("PKUNZIP C:\\WORK\\_UPL000.ZIP C:\\WORK", {{"INNER.ARC", "a"}, {"README.TXT", "r"}});
  board.tools.unpacks("PKXARC C:\\WORK\\INNER.ARC C:\\WORK", {{"DEEP.ZIP", "z"}});
  board.tools.unpacks("PKUNZIP C:\\WORK\\DEEP.ZIP C:\\WORK", {{"VIRUS.COM", "v"}});
  board.tools.scanner(scan_like_the_scanner);
  auto outcome = board.check("GAME.ZIP", FileKind::zip);
  ASSERT_TRUE(outcome.ok());
  const std::vector<std::string> expected = {"PKUNZIP C:\\WORK\\_UPL000.ZIP C:\\WORK", "PKXARC C:\\WORK\\INNER.ARC C:\\WORK",
                                             "PKUNZIP C:\\WORK\\DEEP.ZIP C:\\WORK"};
  EXPECT_EQ(board.tools.commands, expected);
  EXPECT_EQ(outcome.value().nested_archives, 2);
  EXPECT_EQ(outcome.value().verdict(), check_verdict::possible_virus);
}

TEST(CheckFile, UploadsThatMustNeverReadClean) {
  // Archives nested deeper than the passes go: what is left packed is
  // evidence the scanner reports.
  {
    check_board board;
    board.upload("GAME.ZIP");
    nest_deeper_than_the_passes(board.tools);
    board.tools.scanner(scan_like_the_scanner);
    auto outcome = board.check("GAME.ZIP", FileKind::zip);
    ASSERT_TRUE(outcome.ok());
    EXPECT_TRUE(host_exists(board.run.drive + "/WORK/_INCMPL.DEP"));
    EXPECT_EQ(outcome.value().verdict(), check_verdict::possible_virus);
  }
  // A tool that left a link where the evidence goes does not redirect it.
  // (Windows makes links only with a privilege, and Wine not at all.)
#ifndef _WIN32
  {
    check_board board;
    board.upload("GAME.ZIP");
    nest_deeper_than_the_passes(board.tools);
    const std::string outside = board.run.drive + "/OUTSIDE.TXT";
    std::filesystem::create_symlink(outside, board.run.drive + "/WORK/_INCMPL.DEP");
    board.run.dos->listings().forget_all_folders();
    board.tools.scanner(scan_like_the_scanner);
    auto outcome = board.check("GAME.ZIP", FileKind::zip);
    ASSERT_TRUE(outcome.ok());
    EXPECT_FALSE(host_exists(outside));
    EXPECT_TRUE(host_exists(board.run.drive + "/WORK/_INCMPL.X00"));
    EXPECT_EQ(outcome.value().verdict(), check_verdict::possible_virus);
  }
#endif
  // Nothing unpacked: the upload is scanned as itself; finding nothing is
  // no check (not recorded, retried later), a finding is a virus.
  for (const int status : {0, 1}) {
    SCOPED_TRACE(status);
    check_board board;
    board.upload("EMPTY.ZIP");
    board.tools.scanner([status](const std::vector<std::string>& names) {
      return names == std::vector<std::string>{"_ORIGIN.TXT", "_UPL000.ZIP"} ? status : -1;
    });
    auto outcome = board.check("EMPTY.ZIP", FileKind::zip);
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(board.tools.scans, std::vector<std::string>{"C:\\WORK"});
    if (status == 0) {
      EXPECT_EQ(outcome.value().verdict(), check_verdict::unable_to_decompress);
      EXPECT_NE(board.sysop_log().find(" Krondelle was unable to decompress C:\\UP\\EMPTY.ZIP\r\n"), std::string::npos);
      EXPECT_EQ(board.checked_log(), "");
      EXPECT_EQ(board.retry_list(), "C:\\UP\\EMPTY.ZIP\r\n");
    } else {
      EXPECT_EQ(outcome.value().verdict(), check_verdict::possible_virus);
      EXPECT_EQ(board.checked_log(), "C:\\UP\\EMPTY.ZIP\r\n");
      EXPECT_EQ(board.retry_list(), "");
    }
  }
  // An archive that unpacks is scanned together with its copy.
  {
    check_board board;
    board.upload("GAME.ZIP");
    board.tools.unpacks("PKUNZIP C:\\WORK\\_UPL000.ZIP C:\\WORK", {{"README.TXT", "r"}});
    std::vector<std::string> seen;
    board.tools.scanner([&seen](const std::vector<std::string>& names) {
      seen = names;
      return 0;
    });
    ASSERT_TRUE(board.check("GAME.ZIP", FileKind::zip).ok());
    EXPECT_EQ(seen, (std::vector<std::string>{"README.TXT", "_ORIGIN.TXT", "_UPL000.ZIP"}));
  }
  // A self-extractor whose archive gives nothing is still scanned: its own
  // program goes into the scratch folder.
  {
    check_board board;
    board.upload("PACK.EXE", "MZ stub " + sfx_text + " " + zip_local_header);
    board.tools.scanner([](const std::vector<std::string>& names) {
      return names == std::vector<std::string>{"_ORIGIN.TXT", "_SFX000.EXE"} ? 1 : 0;
    });
    auto outcome = board.check("PACK.EXE", FileKind::exe);
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(board.tools.commands, std::vector<std::string>{"PKUNZIP C:\\WORK\\_SFX000.EXE C:\\WORK"});
    EXPECT_TRUE(outcome.value().self_extractor);
    EXPECT_EQ(outcome.value().verdict(), check_verdict::possible_virus);
  }
}

TEST(CheckFile, KindsOfTheTable) {
  // Another archive kind is unpacked by its command, started directly: a
  // status other than 0 is evidence even when files were left, and the
  // evidence says in words how the unpacker ended.
  const std::pair<int, const char*> statuses[] = {
      {0, ""}, {1, "the unpacker ended with status 1"}, {256, "the unpacker was ended by a signal"}};
  for (const auto& [status, said] : statuses) {
    SCOPED_TRACE(status);
    check_board board;
    board.upload("OLD.LZH", "xx-lh5-data");
    const std::string line = "UNPACK C:\\WORK\\_UPL000.LZH C:\\WORK";
    board.tools.unpacks(line, {{"README.TXT", "r"}});
    board.tools.ends_with(line, status);
    board.tools.scanner(scan_like_the_scanner);
    auto outcome = board.check("OLD.LZH", FileKind::archive);
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(board.tools.commands, std::vector<std::string>{line});
    EXPECT_EQ(host_exists(board.run.drive + "/WORK/_INCMPL.R00"), status != 0);
    if (status != 0) {
      EXPECT_NE(read_host_file(board.run.drive + "/WORK/_INCMPL.R00").find(said), std::string::npos);
    }
    EXPECT_EQ(outcome.value().verdict(), status == 0 ? check_verdict::clean : check_verdict::possible_virus);
  }
  // An archive kind nothing here unpacks, inside another: evidence.
  {
    check_board board;
    board.upload("GAME.ZIP");
    board.tools.unpacks("PKUNZIP C:\\WORK\\_UPL000.ZIP C:\\WORK", {{"INNER.ACE", "1234567**ACE**"}});
    board.tools.scanner(scan_like_the_scanner);
    auto outcome = board.check("GAME.ZIP", FileKind::zip);
    ASSERT_TRUE(outcome.ok());
    EXPECT_TRUE(host_exists(board.run.drive + "/WORK/_INCMPL.R00"));
    EXPECT_EQ(outcome.value().verdict(), check_verdict::possible_virus);
  }
  // The upload itself of such a kind: scanned as itself, never clean, and
  // recorded, since no later run can do better.
  {
    check_board board;
    board.upload("GAME.ACE", "1234567**ACE**");
    auto outcome = board.check("GAME.ACE", FileKind::unpackable);
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(board.tools.scans, std::vector<std::string>{"C:\\WORK"});
    EXPECT_EQ(outcome.value().verdict(), check_verdict::unable_to_decompress);
    EXPECT_EQ(board.checked_log(), "C:\\UP\\GAME.ACE\r\n");
    EXPECT_EQ(board.retry_list(), "");
  }
}

// PKUNZIP's status 4 says the ZIP is sound and lists no file (none, or
// folders only), and PKXARC's and UNPACK's the same of their archives:
// with nothing to come out, the upload scanned as itself is a complete
// check. The same status from a program of KINDS.TXT is a failure.
TEST(CheckFile, AZipListingNoFileIsACompleteCheck) {
  struct no_file_case {
    const char* name;
    const char* upload;
    FileKind kind;
    std::string unpack_line;
    int scan_status;
    check_verdict verdict;
    bool checked;  // in the checked-files log, else on the retry list
    const char* kinds = "";  // KINDS.TXT
  };
  const std::string unzip_line = "PKUNZIP C:\\WORK\\_UPL000.ZIP C:\\WORK";
  const no_file_case cases[] = {
      {"clean", "EMPTY.ZIP", FileKind::zip, unzip_line, 0, check_verdict::clean, true},
      {"a finding in the upload itself", "EMPTY.ZIP", FileKind::zip, unzip_line, 1, check_verdict::possible_virus,
       true},
      {"the same status from PKXARC", "EMPTY.ARC", FileKind::arc, "PKXARC C:\\WORK\\_UPL000.ARC C:\\WORK", 0,
       check_verdict::clean, true},
      {"the same status from UNPACK", "OLD.LZH", FileKind::archive, "UNPACK C:\\WORK\\_UPL000.LZH C:\\WORK", 0,
       check_verdict::clean, true},
      {"the same status from another program", "OLD.LZH", FileKind::archive, "LHA x C:\\WORK\\_UPL000.LZH C:\\WORK", 0,
       check_verdict::unable_to_decompress, false, "LZH,LHA - LHA x %1 %2\r\n"},
  };
  for (const no_file_case& c : cases) {
    SCOPED_TRACE(c.name);
    check_board board;
    board.setting.kinds = parse_kinds_text(c.kinds, default_kinds());
    board.upload(c.upload);
    board.tools.ends_with(c.unpack_line, 4);
    board.tools.scanner([&c](const std::vector<std::string>& names) {
      return names.size() == 2 && names[0] == "_ORIGIN.TXT" ? c.scan_status : -1;
    });
    auto outcome = board.check(c.upload, c.kind);
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(board.tools.commands, std::vector<std::string>{c.unpack_line});
    EXPECT_EQ(outcome.value().verdict(), c.verdict);
    const std::string listed = "C:\\UP\\" + std::string(c.upload) + "\r\n";
    EXPECT_EQ(board.checked_log(), c.checked ? listed : "");
    EXPECT_EQ(board.retry_list(), c.checked ? "" : listed);
  }
}

// An infected upload is taken off the board: moved into the quarantine
// folder (never over a file there), a note with its block and report beside
// it, the block says where it went, and no record keeps its name.
TEST(CheckFile, InfectedUploadsGoToQuarantine) {
  struct quarantine_case {
    const char* name;
    int status;
    bool reject_unchecked;
    bool moved;
  };
  const quarantine_case cases[] = {
      {"infected", 1, false, true},
      {"clean stays", 0, false, false},
      {"not scanned stays by default", 2, false, false},
      {"not scanned moves with reject=unchecked", 2, true, true},
  };
  for (const quarantine_case& c : cases) {
    SCOPED_TRACE(c.name);
    check_board board;
    const std::string quarantine = board.run.drive + "/QUARANTINE";
    make_host_folders(quarantine);
    write_host_file(quarantine + "/GAME.ZIP", "an earlier upload of that name");
    board.setting.quarantine_folder = quarantine;
    board.setting.reject_unchecked = c.reject_unchecked;
    board.upload("GAME.ZIP", "the upload");
    write_host_file(board.run.drive + "/BBS/SCANNED/SCANNED.TXT", "an earlier scan\r\n");
    board.tools.unpacks("PKUNZIP C:\\WORK\\_UPL000.ZIP C:\\WORK", {{"README.TXT", "r"}});
    board.tools.scanner([&board, &c](const std::vector<std::string>&) {
      std::ofstream(board.run.drive + "/BBS/SCANNED/SCANNED.TXT", std::ios::app) << "this scan's findings\r\n";
      return c.status;
    });
    auto outcome = board.check("GAME.ZIP", FileKind::zip);
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(host_exists(board.run.drive + "/UP/GAME.ZIP"), !c.moved);
    EXPECT_EQ(read_host_file(quarantine + "/GAME.ZIP"), "an earlier upload of that name");
    if (!c.moved) {
      EXPECT_FALSE(host_exists(quarantine + "/GAME.ZIP.1"));
      EXPECT_EQ(board.sysop_log().find("Moved to"), std::string::npos);
      continue;
    }
    EXPECT_EQ(read_host_file(quarantine + "/GAME.ZIP.1"), "the upload");
    // Off the board, it is in neither list: an upload under its name is new.
    EXPECT_EQ(board.checked_log(), "");
    EXPECT_EQ(board.retry_list(), "");
    const std::string note = read_host_file(quarantine + "/GAME.ZIP.1.txt");
    EXPECT_NE(note.find("C:\\UP\\GAME.ZIP"), std::string::npos) << note;
    EXPECT_NE(note.find("this scan's findings"), std::string::npos) << note;
    EXPECT_EQ(note.find("an earlier scan"), std::string::npos) << note;
    const std::string& to = outcome.value().quarantined_to;
    EXPECT_EQ(to.substr(to.size() - 10), "GAME.ZIP.1");
    const std::string moved = "  Moved to " + to + "\r\n";
    if (c.status == 1) {
      EXPECT_NE(board.sysop_log().find("  POSSIBLE VIRUS !!\r\n" + moved + "  Check "), std::string::npos)
          << board.sysop_log();
    } else {
      EXPECT_NE(board.sysop_log().find(moved), std::string::npos) << board.sysop_log();
    }
  }
}

// The unpackers' origin record is no upload content: whatever a member's
// name puts in it, the nested passes never take it for an archive.
TEST(CheckFile, TheOriginRecordIsNeverUnpacked) {
  check_board board;
  board.upload("GAME.ZIP");
  // The unpacker adds its line to the record the run began, as the real
  // ones do, so that the record holds a TAR signature at offset 257.
  const std::string record_path = board.run.drive + "/WORK/_ORIGIN.TXT";
  board.tools.unpacks("PKUNZIP C:\\WORK\\_UPL000.ZIP C:\\WORK", {{"README.TXT", "r"}});
  board.tools.does("PKUNZIP C:\\WORK\\_UPL000.ZIP C:\\WORK", [&record_path] {
    std::string record = read_host_file(record_path) + "F\tREADME.TXT\tC:\\UP\\GAME.ZIP\t\t";
    ASSERT_LT(record.size(), 257u);
    record += std::string(257 - record.size(), 'x') + "ustar" + "\r\n";
    write_host_file(record_path, record);
  });
  ASSERT_TRUE(board.check("GAME.ZIP", FileKind::zip).ok());
  EXPECT_EQ(board.tools.commands, std::vector<std::string>{"PKUNZIP C:\\WORK\\_UPL000.ZIP C:\\WORK"});
  EXPECT_NE(read_host_file(board.run.drive + "/WORK/_ORIGIN.TXT").find("U\t_UPL000.ZIP\tC:\\\\UP\\\\GAME.ZIP\r\n"),
            std::string::npos)
      << "the run names its copy of the upload in the record";
}

TEST(CheckFile, ProgramsAreScannedAsThemselves) {
  check_board board;
  board.upload("TOOL.COM", "program");
  auto outcome = board.check("TOOL.COM", FileKind::com);
  ASSERT_TRUE(outcome.ok());
  EXPECT_FALSE(outcome.value().unpacked);
  EXPECT_EQ(board.tools.scans, std::vector<std::string>{"C:\\WORK"});
  EXPECT_EQ(outcome.value().verdict(), check_verdict::clean);
}

TEST(CheckFile, SysopLogThatCannotBeWrittenStopsTheRun) {
  check_board board;
  board.upload("GAME.ZIP");
  board.tools.unpacks("PKUNZIP C:\\WORK\\_UPL000.ZIP C:\\WORK", {{"README.TXT", "hello"}});
  board.setting.sysop_log_path = "C:\\NOWHERE\\SYSOP.LOG";
  auto outcome = board.check("GAME.ZIP", FileKind::zip);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.stop().reason, stop_reason::write_failed);
  EXPECT_EQ(outcome.stop().path, "C:\\NOWHERE\\SYSOP.LOG");
  EXPECT_EQ(board.checked_log(), "");  // reported first, recorded after
}

// An infected upload still leaves the board when the sysop's log cannot be
// written: the run stops and says so, and the note beside the upload in
// quarantine says what was found, and a later run says it in the log.
TEST(CheckFile, AnInfectedUploadIsMovedEvenWhenTheSysopLogCannotBeWritten) {
  check_board board;
  const std::string quarantine = board.run.drive + "/QUARANTINE";
  make_host_folders(quarantine);
  board.setting.quarantine_folder = quarantine;
  board.setting.sysop_log_path = "C:\\NOWHERE\\SYSOP.LOG";
  board.upload("GAME.ZIP", "the upload");
  board.tools.unpacks("PKUNZIP C:\\WORK\\_UPL000.ZIP C:\\WORK", {{"README.TXT", "r"}});
  board.tools.scanner([](const std::vector<std::string>&) { return 1; });
  auto outcome = board.check("GAME.ZIP", FileKind::zip);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.stop().reason, stop_reason::write_failed);
  EXPECT_FALSE(host_exists(board.run.drive + "/UP/GAME.ZIP"));
  EXPECT_EQ(read_host_file(quarantine + "/GAME.ZIP"), "the upload");
  EXPECT_NE(read_host_file(quarantine + "/GAME.ZIP.txt").find("POSSIBLE VIRUS"), std::string::npos);
  const std::string jsonl = read_host_file(board.run.drive + "/BBS/SCANNED/KRONDELL.JSONL");
  // Where it went, as the host spells it.
  EXPECT_NE(jsonl.find("GAME.ZIP\",\"not_moved\":null"), std::string::npos) << jsonl;
  EXPECT_EQ(jsonl.find("\"quarantine\":null"), std::string::npos) << jsonl;
  // On record, for a later run to say in the sysop's log.
  const std::vector<quarantine_move> left = move_journal("C:\\BBS\\SCANNED").load(*board.run.dos);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].state, move_state::unsaid);
}

// An upload still being written, rewritten, replaced or removed while it is
// checked: what was scanned is not what the board holds, so the check is
// void. Nothing goes into the checked-files log or KRONDELL.JSONL, the block
// says so, and the upload waits in the retry list. Once it is still, the
// next check records it, with the digest of the bytes that check read.
TEST(CheckFile, AnUploadThatChangesWhileItIsCheckedIsCheckedAgain) {
  struct change_case {
    const char* name;
    const char* upload;
    FileKind kind;
    const char* during;  // the command line the change comes with, or nullptr: during the scan
    std::function<void(const std::string& host_path)> change;
  };
  const auto append = [](const std::string& host_path) { std::ofstream(host_path, std::ios::app) << " more bytes"; };
  const change_case cases[] = {
      {"a program written to during the scan", "TOOL.COM", FileKind::com, nullptr, append},
      {"an archive written to while it is unpacked", "GAME.ZIP", FileKind::zip,
       "PKUNZIP C:\\WORK\\_UPL000.ZIP C:\\WORK", append},
      {"stamps moved, bytes the same", "TOOL.COM", FileKind::com, nullptr,
       [](const std::string& host_path) {
         const auto stamp = std::filesystem::last_write_time(host_path);
         std::filesystem::last_write_time(host_path, stamp - std::chrono::hours(24));
       }},
      {"replaced by a file of the same bytes", "TOOL.COM", FileKind::com, nullptr,
       [](const std::string& host_path) {
         const std::string bytes = read_host_file(host_path);
         write_host_file(host_path + ".NEW", bytes);
         std::filesystem::rename(host_path + ".NEW", host_path);
       }},
      {"removed during the scan", "TOOL.COM", FileKind::com, nullptr,
       [](const std::string& host_path) { std::filesystem::remove(host_path); }},
  };
  for (const change_case& c : cases) {
    SCOPED_TRACE(c.name);
    check_board board;
    board.upload(c.upload, "the first part");
    const std::string host_path = board.run.drive + "/UP/" + c.upload;
    const std::string dos_path = std::string("C:\\UP\\") + c.upload;
    board.tools.unpacks("PKUNZIP C:\\WORK\\_UPL000.ZIP C:\\WORK", {{"README.TXT", "r"}});
    if (c.during != nullptr) board.tools.does(c.during, [&] { c.change(host_path); });
    board.tools.scanner([&](const std::vector<std::string>&) {
      if (c.during == nullptr) c.change(host_path);
      return 0;
    });
    auto outcome = board.check(c.upload, c.kind);
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(outcome.value().verdict(), check_verdict::changed);
    EXPECT_FALSE(outcome.value().complete());
    EXPECT_NE(board.sysop_log().find("  Krondelle did not check " + dos_path + ": it changed while it was checked\r\n"),
              std::string::npos)
        << board.sysop_log();
    EXPECT_EQ(board.sysop_log().find("No viruses found"), std::string::npos) << board.sysop_log();
    EXPECT_EQ(board.checked_log(), "");
    EXPECT_EQ(board.retry_list(), dos_path + "\r\n");
    EXPECT_FALSE(host_exists(board.run.drive + "/BBS/SCANNED/KRONDELL.JSONL"));
    if (!host_exists(host_path)) continue;  // gone: nothing left to check

    // The next run, the upload now still.
    std::filesystem::remove_all(board.run.drive + "/WORK");
    make_host_folders(board.run.drive + "/WORK");
    board.run.dos->listings().forget_all_folders();
    fake_tool_runner still(*board.run.dos, board.run.drive + "/WORK");
    still.unpacks("PKUNZIP C:\\WORK\\_UPL000.ZIP C:\\WORK", {{"README.TXT", "r"}});
    auto again = check_file(*board.run.dos, still, board.setting, board.log, dos_path, c.kind);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.value().verdict(), check_verdict::clean);
    EXPECT_EQ(board.checked_log(), dos_path + "\r\n");
    EXPECT_EQ(board.retry_list(), "");
    const std::string records = read_host_file(board.run.drive + "/BBS/SCANNED/KRONDELL.JSONL");
    EXPECT_NE(records.find("\"sha256\":\"" + again.value().sha256 + "\""), std::string::npos) << records;
    EXPECT_EQ(again.value().size, read_host_file(host_path).size());
  }
}

// The bytes checked are one copy, taken before anything else from one open
// handle: the unpacker and the scanner get that copy, never the board's
// file, and the record holds that copy's SHA-256 and size.
TEST(CheckFile, TheCopyIsWhatIsCheckedAndRecorded) {
  struct copy_case {
    const char* upload;
    FileKind kind;
    std::string bytes;
    const char* copy;
    const char* sha256;
  };
  const copy_case cases[] = {
      {"TOOL.COM", FileKind::com, "a program of 24 bytes...", "_UPL000.COM",
       "7a023d73e8bf7b1886717b080246165aa0461306158af3116696038f1dd6a6a0"},
      {"GAME.ZIP", FileKind::zip, "zipped", "_UPL000.ZIP",
       "71571b067bc261f7acc4ba54b90563d223ccfa7bab8b82c928d45fb4a427c0e1"},
  };
  for (const copy_case& c : cases) {
    SCOPED_TRACE(c.upload);
    check_board board;
    board.upload(c.upload, c.bytes);
    board.tools.unpacks("PKUNZIP C:\\WORK\\_UPL000.ZIP C:\\WORK", {{"README.TXT", "r"}});
    std::string scanned;
    board.tools.scanner([&](const std::vector<std::string>&) {
      scanned = read_host_file(board.run.drive + "/WORK/" + c.copy);
      return 0;
    });
    auto outcome = board.check(c.upload, c.kind);
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(outcome.value().verdict(), check_verdict::clean);
    EXPECT_EQ(scanned, c.bytes);
    EXPECT_EQ(board.tools.scans, std::vector<std::string>{"C:\\WORK"});
    for (const std::string& line : board.tools.commands) EXPECT_EQ(line.find("C:\\UP"), std::string::npos) << line;
    const std::string records = read_host_file(board.run.drive + "/BBS/SCANNED/KRONDELL.JSONL");
    EXPECT_NE(records.find(std::string("\"sha256\":\"") + c.sha256 + "\""), std::string::npos) << records;
    EXPECT_NE(records.find("\"size\":" + std::to_string(c.bytes.size()) + ","), std::string::npos) << records;
    EXPECT_NE(board.sysop_log().find(std::string("  Krondelle Scanned C:\\UP\\") + c.upload + ",\r\n"), std::string::npos);
  }
}

TEST(SysopEntry, BlocksByteForByte) {
  check_outcome outcome;
  outcome.upload = "C:\\UP\\GAME.ZIP";
  outcome.report_path = "C:\\BBS\\SCANNED\\SCANNED.TXT";
  const std::string rule = "[-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=]\n";
  outcome.scan_went_ahead = true;
  outcome.scan_status = 0;
  EXPECT_EQ(format_sysop_entry(outcome), "\n\n" + rule + "  Krondelle Scanned C:\\UP\\GAME.ZIP,\n\tNo viruses found\n" + rule);
  outcome.scan_status = 1;
  EXPECT_EQ(format_sysop_entry(outcome), "\n\n" + rule +
                                             "  Krondelle Scanned C:\\UP\\GAME.ZIP,\n  POSSIBLE VIRUS !!\n"
                                             "  Check C:\\BBS\\SCANNED\\SCANNED.TXT\n" +
                                             rule);
  outcome.scan_went_ahead = false;
  EXPECT_EQ(format_sysop_entry(outcome), "\n\n" + rule + " Krondelle was unable to decompress C:\\UP\\GAME.ZIP\n" + rule);
  outcome.scan_went_ahead = true;
  outcome.scan_status = 0;
  outcome.changed_while_checked = true;
  EXPECT_EQ(format_sysop_entry(outcome),
            "\n\n" + rule + "  Krondelle did not check C:\\UP\\GAME.ZIP: it changed while it was checked\n" + rule);
}

}  // namespace
}  // namespace krondell::test
