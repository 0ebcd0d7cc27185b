// Checking uploads with fake archivers and scanner: the command lines, the
// scratch directory, the records and the sysop's log.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dos_names.h"
#include "support/board.h"

namespace krondell::test {
namespace {

const std::string rule = "[-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=]\r\n";
const std::string scan_of_work = "SCAN C:\\WORK /REPORT C:\\BBS\\SCANNED\\SCANNED.TXT\n";

// The unpacker's call for an upload: it is given the upload's copy in the
// scratch folder, which the fake notes with the upload it is a copy of.
std::string unzip_of(const std::string& upload, const std::string& copy = "_UPL000.ZIP",
                     const std::string& scratch = "C:\\WORK", const std::string& tool = "PKUNZIP") {
  return tool + " " + scratch + "\\" + copy + " " + scratch + " (copy of " + upload + ")\n";
}
// A self-extractor's program: its text, then ZIP data (a local header).
const std::string sfx_program = "MZ" + std::string(300, '\x01') + "Self-Extract " + "Utility" + std::string(40, '\0') +
                                std::string("PK\x03\x04\x14", 5) + std::string(21, '\0') +
                                std::string("\x05\0\0\0", 4) + "A.TXT";

// A board that has run before: the log exists, so the search picks the file.
void prepare(const board& b, const std::string& dirs = "C:\\UP\n") {
  b.add_real_tools();
  b.add_fake_tools();
  b.write_chain();
  b.write_dirs(dirs);
  b.put("C:\\BBS\\SCANNED\\KRONDELL.001", "");
}

struct upload_case {
  const char* name;
  std::string dirs;
  std::string scratch;
  std::vector<std::pair<std::string, std::string>> uploads;  // DOS path, bytes
  std::vector<std::pair<std::string, std::string>> contents;  // archive name, member
  std::string calls;
  std::string saw;      // the scratch folder as the scanner found it
  std::string output;   // a piece the output holds
  std::string logged;   // the log afterwards
  std::string kinds = {};  // KINDS.TXT, when the case has one
};

// A listing the scanner saw ("[A B ]" a line, names in byte order, as ls
// gives them) with the run's mark _INUSE.TXT among its names.
std::string with_the_run_mark(const std::string& saw) {
  std::string out;
  std::size_t at = 0;
  while (at < saw.size()) {
    const std::size_t end = saw.find('\n', at);
    const std::string line = saw.substr(at, end - at);
    at = end == std::string::npos ? saw.size() : end + 1;
    std::vector<std::string> names{"_INUSE.TXT"};
    for (std::size_t from = 1; line.size() >= 2 && from < line.size() - 1;) {
      const std::size_t space = line.find(' ', from);
      names.push_back(line.substr(from, space - from));
      from = space + 1;
    }
    std::sort(names.begin(), names.end());
    out += "[";
    for (const std::string& name : names) out += name + " ";
    out += "]\n";
  }
  return out;
}

TEST(Upload, CommandLinesAndScans) {
  const upload_case cases[] = {
      {"zip", "C:\\UP\n", "C:\\WORK", {{"C:\\UP\\GAME.ZIP", "zip"}}, {{"GAME.ZIP", "README.TXT"}},
       unzip_of("C:\\UP\\GAME.ZIP") + scan_of_work, "[README.TXT _ORIGIN.TXT _UPL000.ZIP ]\n", "\n\n0", "C:\\UP\\GAME.ZIP\r\n"},
      {"com file scanned itself", "C:\\UP\n", "C:\\WORK", {{"C:\\UP\\TOOL.COM", "com"}}, {},
       scan_of_work, "[_ORIGIN.TXT _UPL000.COM ]\n", "0\nUpdating Sysop's Log", "C:\\UP\\TOOL.COM\r\n"},
      {"plain exe scanned itself", "C:\\UP\n", "C:\\WORK", {{"C:\\UP\\PLAIN.EXE", "MZ plain"}}, {},
       scan_of_work, "[_ORIGIN.TXT _UPL000.EXE ]\n", "0", "C:\\UP\\PLAIN.EXE\r\n"},
      {"self-extractor", "C:\\UP\n", "C:\\WORK", {{"C:\\UP\\PACK.EXE", sfx_program}}, {{"PACK.EXE", "README.TXT"}},
       unzip_of("C:\\UP\\PACK.EXE", "_SFX000.EXE") + scan_of_work, "[README.TXT _ORIGIN.TXT _SFX000.EXE ]\n", "0",
       "C:\\UP\\PACK.EXE\r\n"},
      {"self-extractor that unpacks nothing", "C:\\UP\n", "C:\\WORK", {{"C:\\UP\\PACK.EXE", sfx_program}}, {},
       unzip_of("C:\\UP\\PACK.EXE", "_SFX000.EXE") + scan_of_work, "[_ORIGIN.TXT _SFX000.EXE ]\n", "0", "C:\\UP\\PACK.EXE\r\n"},
      {"arc inside a zip", "C:\\UP\n", "C:\\WORK", {{"C:\\UP\\GAME.ZIP", "zip"}},
       {{"GAME.ZIP", "INNER.ARC"}, {"INNER.ARC", "INSIDE.TXT"}},
       unzip_of("C:\\UP\\GAME.ZIP") + "PKXARC C:\\WORK\\INNER.ARC C:\\WORK\n" + scan_of_work,
       "[INNER.ARC INSIDE.TXT _ORIGIN.TXT _UPL000.ZIP ]\n", "\nFound Compressed File in C:\\UP\\GAME.ZIP\n", "C:\\UP\\GAME.ZIP\r\n"},
      {"dotted scratch folder", "C:\\UP\n", "C:\\SCAN.TMP", {{"C:\\UP\\GAME.ZIP", "zip"}},
       {{"GAME.ZIP", "INNER.ARC"}, {"INNER.ARC", "INSIDE.TXT"}},
       unzip_of("C:\\UP\\GAME.ZIP", "_UPL000.ZIP", "C:\\SCAN.TMP") + "PKXARC C:\\SCAN.TMP\\INNER.ARC C:\\SCAN.TMP\n"
       "SCAN C:\\SCAN.TMP /REPORT C:\\BBS\\SCANNED\\SCANNED.TXT\n",
       "[INNER.ARC INSIDE.TXT _ORIGIN.TXT _UPL000.ZIP ]\n", "Found Compressed File", "C:\\UP\\GAME.ZIP\r\n"},
      {"arc that sorts before the zip that held it", "C:\\UP\n", "C:\\WORK", {{"C:\\UP\\OUTER.ZIP", "zip"}},
       {{"OUTER.ZIP", "MID.ZIP"}, {"MID.ZIP", "AAA.ARC"}, {"AAA.ARC", "DEEP.TXT"}},
       unzip_of("C:\\UP\\OUTER.ZIP") + "PKUNZIP C:\\WORK\\MID.ZIP C:\\WORK\nPKXARC C:\\WORK\\AAA.ARC C:\\WORK\n" +
           scan_of_work,
       "[AAA.ARC DEEP.TXT MID.ZIP _ORIGIN.TXT _UPL000.ZIP ]\n", "Found Compressed File in C:\\UP\\OUTER.ZIP", "C:\\UP\\OUTER.ZIP\r\n"},
      {"dotted upload folder", "C:\\UP.NEW\n", "C:\\WORK", {{"C:\\UP.NEW\\GAME.ZIP", "zip"}},
       {{"GAME.ZIP", "README.TXT"}}, unzip_of("C:\\UP.NEW\\GAME.ZIP") + scan_of_work, "[README.TXT _ORIGIN.TXT _UPL000.ZIP ]\n", "0",
       "C:\\UP.NEW\\GAME.ZIP\r\n"},
      // Nothing unpacked: the upload is still scanned as itself, and only a
      // finding would make it a checked file.
      {"damaged zip", "C:\\UP\n", "C:\\WORK", {{"C:\\UP\\GAME.ZIP", "bad"}}, {},
       unzip_of("C:\\UP\\GAME.ZIP") + scan_of_work, "[_ORIGIN.TXT _UPL000.ZIP ]\n", "Updating Sysop's Log", ""},
      {"kind none and logged files passed over, with * SKIP", "C:\\UP\n", "C:\\WORK",
       {{"C:\\UP\\AAA.TXT", "t"}, {"C:\\UP\\BBB", "t"}, {"C:\\UP\\ZZZ.COM", "com"}}, {},
       scan_of_work, "[_ORIGIN.TXT _UPL000.COM ]\n", "0", "C:\\UP\\ZZZ.COM\r\n",
       "* SKIP\r\n"},
      {"a file of no archive kind is scanned as itself", "C:\\UP\n", "C:\\WORK", {{"C:\\UP\\AAA.TXT", "text"}}, {},
       scan_of_work, "[_ORIGIN.TXT _UPL000.TXT ]\n", "0", "C:\\UP\\AAA.TXT\r\n"},
      {"a ZIP under another name is unpacked as a ZIP", "C:\\UP\n", "C:\\WORK",
       {{"C:\\UP\\README.TXT", std::string("PK\x03\x04", 4) + "zip"}}, {{"README.TXT", "INSIDE.TXT"}},
       unzip_of("C:\\UP\\README.TXT", "_UPL000.TXT") + scan_of_work, "[INSIDE.TXT _ORIGIN.TXT _UPL000.TXT ]\n", "0",
       "C:\\UP\\README.TXT\r\n"},
  };
  for (const upload_case& c : cases) {
    SCOPED_TRACE(c.name);
    board b;
    prepare(b, c.dirs);
    if (!c.kinds.empty()) write_host_file(b.home + "/KINDS.TXT", c.kinds);
    b.mkdir(c.scratch);
    for (const auto& [path, bytes] : c.uploads) b.put(path, bytes);
    for (const auto& [archive, member] : c.contents) b.archive_holds(archive, member);
    run_options options;
    options.arguments = {c.scratch, "C:\\BBS"};
    const run_result result = b.run_after_title(options);
    EXPECT_EQ(b.calls(), c.calls);
    // The run's mark is in the scratch folder the whole time it works there.
    EXPECT_EQ(b.scanner_saw(), with_the_run_mark(c.saw));
    EXPECT_NE(result.out.find(c.output), std::string::npos) << result.out;
    EXPECT_EQ(b.log(), c.logged);
    EXPECT_EQ(host_names(b.host(c.scratch)), std::vector<std::string>{}) << "scratch emptied";
  }
}

TEST(Upload, UploadsThatNeverUnpackTakeTurns) {
  board b;
  prepare(b);
  b.put("C:\\UP\\AAA.ZIP", "bad");
  b.put("C:\\UP\\BBB.ZIP", "bad");
  const std::vector<std::string> checked = {"AAA", "BBB", "AAA", "BBB", "AAA"};
  for (const std::string& name : checked) {
    SCOPED_TRACE(name);
    b.clear_calls();
    b.run_after_title();
    EXPECT_EQ(b.calls(), unzip_of("C:\\UP\\" + name + ".ZIP") + scan_of_work);
  }
  EXPECT_EQ(b.retry_list(), "C:\\UP\\BBB.ZIP\r\nC:\\UP\\AAA.ZIP\r\n");
}

TEST(Upload, DamagedZipIsRetriedWhenNothingElseWaits) {
  board b;
  prepare(b);
  b.put("C:\\UP\\AAA.ZIP", "bad");  // sorts first, never unpacks
  b.put("C:\\UP\\BBB.ZIP");
  b.put("C:\\UP\\CCC.ZIP");
  b.archive_holds("BBB.ZIP", "README.TXT");
  b.archive_holds("CCC.ZIP", "README.TXT");
  const std::vector<std::string> checked = {"AAA", "BBB", "CCC", "AAA", "AAA"};
  for (const std::string& name : checked) {
    SCOPED_TRACE(name);
    b.clear_calls();
    b.run_after_title();
    EXPECT_EQ(b.calls(), unzip_of("C:\\UP\\" + name + ".ZIP") + scan_of_work);
  }
  EXPECT_EQ(b.retry_list(), "C:\\UP\\AAA.ZIP\r\n");
  EXPECT_EQ(b.log(), "C:\\UP\\BBB.ZIP\r\nC:\\UP\\CCC.ZIP\r\n");
  EXPECT_NE(b.sysop_log().find(" Krondelle was unable to decompress C:\\UP\\AAA.ZIP\r\n"), std::string::npos);
  // Once it unpacks it is recorded and leaves the list.
  b.archive_holds("AAA.ZIP", "README.TXT");
  b.run_after_title();
  EXPECT_EQ(b.retry_list(), "");
  EXPECT_EQ(b.log(), "C:\\UP\\AAA.ZIP\r\nC:\\UP\\BBB.ZIP\r\nC:\\UP\\CCC.ZIP\r\n");
}

TEST(Upload, FirstRunChecksTheFirstZipOfTheFirstDirectoryHoldingOne) {
  struct first_case {
    const char* name;
    bool unpacks;
    std::string log;
  };
  const first_case cases[] = {
      // Regrouped: an empty line for C:\A, which holds nothing logged.
      {"unpacks", true, "\r\nC:\\B\\GAME.ZIP\r\n"},
      {"nothing extracted: the log is made all the same", false, ""},
  };
  for (const first_case& c : cases) {
    SCOPED_TRACE(c.name);
    board b;
    b.add_real_tools();
    b.add_fake_tools();
    b.write_chain();
    b.write_dirs("C:\\A\nC:\\B\n");
    b.put("C:\\A\\TOOL.COM");
    b.put("C:\\B\\AAA.ARC");
    b.put("C:\\B\\GAME.ZIP");
    b.put("C:\\B\\ZED.ZIP");
    if (c.unpacks) b.archive_holds("GAME.ZIP", "README.TXT");
    b.run_after_title();
    EXPECT_EQ(b.calls().rfind(unzip_of("C:\\B\\GAME.ZIP"), 0), 0u) << b.calls();
    ASSERT_TRUE(host_exists(b.host("C:\\BBS\\SCANNED\\KRONDELL.001")));
    EXPECT_EQ(b.log(), c.log);
  }
}

// A watched folder with a long host name holding a space: the unpacker is
// given the upload's copy in the scratch folder, so the upload is still
// unpacked, and recorded under its DOS path.
TEST(Upload, FolderWithASpaceIsUnpackedFromTheCopy) {
  board b;
  b.add_real_tools();
  b.add_fake_tools();
  b.write_chain();
  b.write_dirs("C:\\Area 1\n");
  b.put("C:\\Area 1\\GAME.ZIP");
  b.archive_holds("GAME.ZIP", "README.TXT");
  b.put("C:\\BBS\\SCANNED\\KRONDELL.001", "");
  b.run_after_title();
  const std::string want = unzip_of("C:\\AREA 1\\GAME.ZIP");
  EXPECT_EQ(b.calls().substr(0, want.size()), want);
  EXPECT_NE(b.scanner_saw().find("README.TXT"), std::string::npos) << b.scanner_saw();
  EXPECT_NE(b.log().find("C:\\AREA 1\\GAME.ZIP"), std::string::npos) << b.log();
}

TEST(Upload, BacklogOverTwoDirectoriesOnePerRun) {
  board b;
  prepare(b, "C:\\UP\nC:\\FILES\n");
  write_host_file(b.home + "/KINDS.TXT", "* SKIP\r\n");  // NOTE.TXT is passed over
  for (const char* path : {"C:\\UP\\B.ZIP", "C:\\UP\\A.ARC", "C:\\UP\\NOTE.TXT", "C:\\FILES\\X.COM",
                           "C:\\FILES\\W.EXE"})
    b.put(path);
  b.archive_holds("B.ZIP", "README.TXT");
  b.archive_holds("A.ARC", "README.TXT");
  // Each run's first call, and its last line of the checked-files log.
  const std::pair<std::string, std::string> order[] = {
      {unzip_of("C:\\UP\\A.ARC", "_UPL000.ARC", "C:\\WORK", "PKXARC"), "C:\\UP\\A.ARC"},
      {unzip_of("C:\\UP\\B.ZIP"), "C:\\UP\\B.ZIP"},
      {scan_of_work, "C:\\FILES\\W.EXE"},
      {scan_of_work, "C:\\FILES\\X.COM"}};
  for (const auto& [expected, recorded] : order) {
    SCOPED_TRACE(recorded);
    b.clear_calls();
    b.run_after_title();
    EXPECT_EQ(b.calls().substr(0, expected.size()), expected);
    EXPECT_NE(b.log().find(recorded + "\r\n"), std::string::npos) << b.log();
  }
  b.clear_calls();
  EXPECT_EQ(b.run_after_title().out, "No Compressed files found to scan\n");
  EXPECT_EQ(b.calls(), "");
  EXPECT_EQ(b.log(), "C:\\UP\\A.ARC\r\nC:\\UP\\B.ZIP\r\n\r\nC:\\FILES\\W.EXE\r\nC:\\FILES\\X.COM\r\n");
}

TEST(Upload, SysopLogBlocks) {
  struct block_case {
    const char* name;
    int scanner;  // status, or -1 for no scanner, 256 for one that kills itself
    bool unpacks;
    std::string body;
    std::string status_printed;
    bool recorded;
  };
  const std::string path = "C:\\UP\\GAME.ZIP";
  const block_case cases[] = {
      {"clean", 0, true, "  Krondelle Scanned " + path + ",\r\n\tNo viruses found\r\n", "0", true},
      {"virus", 1, true,
       "  Krondelle Scanned " + path + ",\r\n  POSSIBLE VIRUS !!\r\n  Check C:\\BBS\\SCANNED\\SCANNED.TXT\r\n", "1",
       true},
      {"status 2", 2, true, "  Krondelle could not scan " + path + " (scanner status 2)\r\n", "2", false},
      {"no scanner", -1, true, "  Krondelle could not scan " + path + " (scanner status -1)\r\n", "-1", false},
      {"scanner ended by a signal", 256, true, "  Krondelle could not scan " + path + " (scanner status 256)\r\n",
       "256", false},
      {"could not decompress", 0, false, " Krondelle was unable to decompress " + path + "\r\n", "", false},
  };
  for (const block_case& c : cases) {
    SCOPED_TRACE(c.name);
    board b;
    b.add_real_tools();
    b.add_fake_tools(true, c.scanner != -1);
    b.write_chain();
    b.write_dirs("C:\\UP\n");
    b.put("C:\\BBS\\SCANNED\\KRONDELL.001", "");
    b.put(path);
    if (c.unpacks) b.archive_holds("GAME.ZIP", "README.TXT");
    if (c.scanner == 256) b.scanner_kills_itself();
    if (c.scanner > 0 && c.scanner < 256) b.scanner_status(c.scanner);
    const run_result result = b.run_after_title();
    EXPECT_EQ(b.sysop_log(), "\r\n\r\n" + rule + c.body + rule);
    if (!c.status_printed.empty()) {
      EXPECT_NE(result.out.find("\n\n" + c.status_printed + "\nUpdating Sysop's Log .....\n"), std::string::npos)
          << result.out;
    }
    EXPECT_EQ(b.log(), c.recorded ? path + "\r\n" : "");
    EXPECT_EQ(b.retry_list(), c.recorded ? "" : path + "\r\n");
  }
}

// The record cannot be written (the disk is full): the sysop's block is
// there already.
TEST(Upload, SysopBlockComesBeforeTheRecord) {
  board b;
  prepare(b);
  std::string log;
  for (int index = 0; index < 20; ++index) {
    const std::string name = "C:\\UP\\OLD" + std::to_string(10 + index) + ".ZIP";
    b.put(name);
    log += name + "\r\n";
  }
  b.put("C:\\BBS\\SCANNED\\KRONDELL.001", log);
  b.put("C:\\UP\\ZZZ.ZIP");
  b.archive_holds("ZZZ.ZIP", "README.TXT");
  run_options options;
  options.file_size_limit = static_cast<long>(log.size());
  const run_result result = b.run_after_title(options);
  EXPECT_NE(result.out.find("Error writing C:\\BBS\\SCANNED\\KRONDELL.001\n"), std::string::npos) << result.out;
  EXPECT_NE(b.sysop_log().find("  Krondelle Scanned C:\\UP\\ZZZ.ZIP,\r\n"), std::string::npos);
  EXPECT_EQ(b.log(), log);
  EXPECT_EQ(host_names(b.host("C:\\WORK")), std::vector<std::string>{});
}

}  // namespace
}  // namespace krondell::test

namespace krondell::test {
namespace {

// A board under deep folders: paths the DOS limits cannot hold go under
// their DOS names (the board's own records, the scratch folder, the
// scanner's command line), and the upload is checked. The sysop's log
// keeps the name line 19 gives it.
TEST(Upload, DeepBoardFoldersGoUnderTheirDosNames) {
  board b;
  b.add_real_tools();
  b.add_fake_tools();
  const std::string gfiles = "C:\\WWIV BULLETIN BOARD SYSTEM\\THE GENERAL FILES OF NODE ONE OF THE BOARD";
  ASSERT_GT(gfiles.size() + std::string("\\SCANNED\\KRONDELL.001").size(), 80u);
  std::string chain;
  for (int line = 1; line <= 16; ++line) chain += "line\n";
  b.put("C:\\BBS\\CHAIN.TXT", chain + gfiles + "\n18\nsysop.log\n");
  b.put(gfiles + "\\SCANNED\\KRONDELL.001", "");
  const std::string scratch = "C:\\" + std::string("A FOLDER WHERE UPLOADS ARE UNPACKED BEFORE THEY ARE SCANNED FOR VIRUSES");
  b.mkdir(scratch);
  b.write_dirs("C:\\UP\n");
  // The fake unpacker sees host paths only, so it unpacks nothing here;
  // the scanner finds something in the upload's own copy.
  b.put("C:\\UP\\GAME.ZIP", "zip");
  b.scanner_status(1);
  run_options options;
  options.arguments = {scratch, "C:\\BBS"};
  const run_result result = b.run_after_title(options);
  EXPECT_EQ(result.out.find("Path too long"), std::string::npos) << result.out;
  const std::string calls = b.calls();
  ASSERT_NE(calls.find("\\_UPL000.ZIP C:\\"), std::string::npos) << calls;
  const std::size_t scan = calls.find("SCAN ");
  ASSERT_NE(scan, std::string::npos) << calls << result.out;
  const std::string scan_line = calls.substr(scan, calls.find('\n', scan) - scan);
  EXPECT_LE(scan_line.size() - 5, 125u) << scan_line;
  EXPECT_NE(scan_line.find("SCANNED\\SCANNED.TXT"), std::string::npos) << scan_line;
  EXPECT_EQ(scan_line.find(' ', 5), scan_line.find(" /REPORT ")) << "no long name on the line: " << scan_line;
  EXPECT_NE(read_host_file(b.host(gfiles + "\\sysop.log")).find("Krondelle Scanned C:\\UP\\GAME.ZIP,\r\n  POSSIBLE VIRUS"),
            std::string::npos);
  EXPECT_EQ(read_host_file(b.host(gfiles + "\\SCANNED\\KRONDELL.001")), "C:\\UP\\GAME.ZIP\r\n");
}

}  // namespace
}  // namespace krondell::test

namespace krondell::test {
namespace {

// A board for the named-upload tables: AAA.ZIP waiting, OLD.ZIP checked
// before, NEW.ZIP just uploaded, and one outside the watched folders.
void prepare_named_uploads(board& b) {
  prepare(b);
  b.put("C:\\BBS\\SCANNED\\KRONDELL.001", "C:\\UP\\OLD.ZIP\r\n");
  for (const char* upload : {"C:\\UP\\AAA.ZIP", "C:\\UP\\OLD.ZIP", "C:\\UP\\NEW.ZIP", "C:\\ELSEWHERE\\NEW.ZIP"})
    b.put(upload, "zip");
}

// The upload just made comes first: named as the third argument, it is
// checked before the backlog when it lies in a watched folder and was not
// checked before; otherwise the run says why and goes on as before.
TEST(Upload, TheUploadJustMadeComesFirst) {
  struct named_case {
    const char* name;
    std::function<std::string(const board&)> argument;
    std::string said;     // a line the run says, or ""
    std::string checked;  // the upload checked
  };
  const named_case cases[] = {
      {"by DOS path", [](const board&) { return std::string("C:\\UP\\NEW.ZIP"); }, "", "C:\\UP\\NEW.ZIP"},
      {"by host path", [](const board& b) { return b.host("C:\\UP\\NEW.ZIP"); }, "", "C:\\UP\\NEW.ZIP"},
      {"by host name under an alias", [](const board& b) { return b.host("C:\\UP") + "/My New Game.zip"; }, "",
       "C:\\UP\\MY~"},
      {"outside the watched folders", [](const board&) { return std::string("C:\\ELSEWHERE\\NEW.ZIP"); },
       "C:\\ELSEWHERE\\NEW.ZIP is not in a watched folder\n", "C:\\UP\\AAA.ZIP"},
      {"checked before", [](const board&) { return std::string("C:\\UP\\OLD.ZIP"); },
       "C:\\UP\\OLD.ZIP was checked before\n", "C:\\UP\\AAA.ZIP"},
      {"no such file", [](const board&) { return std::string("C:\\UP\\GONE.ZIP"); }, "C:\\UP\\GONE.ZIP is not a file\n",
       "C:\\UP\\AAA.ZIP"},
  };
  for (const named_case& c : cases) {
    SCOPED_TRACE(c.name);
    board b;
    prepare_named_uploads(b);
    write_host_file(b.host("C:\\UP") + "/My New Game.zip", "zip");
    run_options options;
    options.arguments = {"C:\\WORK", "C:\\BBS", c.argument(b)};
    const run_result result = b.run_after_title(options);
    if (!c.said.empty()) {
      EXPECT_NE(result.out.find(c.said), std::string::npos) << result.out;
    }
    EXPECT_EQ(b.calls().rfind("PKUNZIP C:\\WORK\\_UPL000.ZIP C:\\WORK (copy of " + c.checked, 0), 0u) << b.calls();
  }
}

// A DOS path that shows an alias comes with its host path in the block.
TEST(Upload, AliasedUploadsAreAlsoNamedByTheirHostPath) {
  board b;
  prepare(b);
  write_host_file(b.host("C:\\UP") + "/My Cool Game v2.zip", "zip");
  b.put("C:\\UP\\PLAIN.ZIP", "zip");
  b.run_after_title();
  b.run_after_title();
  const std::string log = b.sysop_log();
  const std::size_t aliased = log.find("C:\\UP\\MY~");
  ASSERT_NE(aliased, std::string::npos) << log;
  EXPECT_EQ(log.substr(log.find("\r\n", aliased) + 2, 13), "  Host path: ") << log;
  EXPECT_NE(log.find("\r\n  Host path: " + b.host("C:\\UP") + "/My Cool Game v2.zip\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" Krondelle was unable to decompress C:\\UP\\PLAIN.ZIP\r\n[-="), std::string::npos) << log;
}

// The sysop's log is CP437 and host names are UTF-8: a host path is
// written as a DOS viewer shows it, what CP437 lacks escaped, never as
// UTF-8 bytes ("Caf\xC3\xA9" reads "Caf├⌐" in a DOS viewer).
TEST(Upload, HostPathsInTheLogAreCodePage437) {
  board b;
  prepare(b);
  write_host_file(b.host("C:\\UP") + "/Caf\xC3\xA9 \xE2\x82\xAC.zip", "zip");
  b.run_after_title();
  const std::string log = b.sysop_log();
  EXPECT_NE(log.find("\r\n  Host path: " + b.host("C:\\UP") + "/Caf\x82 <U+20AC>.zip\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("\xC3\xA9"), std::string::npos) << log;
}

// Where the scanner's word is not the check's verdict (an archive that
// gave nothing, scanned only whole), the console says the verdict too, as
// the block does.
TEST(Upload, TheConsoleSaysWhatTheBlockSaysOfAnArchiveNotUnpacked) {
  board b;
  prepare(b);
  b.put("C:\\UP\\PLAIN.ZIP", "zip");
  const run_result result = b.run_after_title();
  EXPECT_NE(b.sysop_log().find(" Krondelle was unable to decompress C:\\UP\\PLAIN.ZIP\r\n"), std::string::npos)
      << b.sysop_log();
  EXPECT_NE(result.out.find("\nKrondelle was unable to decompress C:\\UP\\PLAIN.ZIP: what it holds was not scanned"),
            std::string::npos)
      << result.out;
}

}  // namespace
}  // namespace krondell::test

namespace krondell::test {
namespace {

const std::string advice = "UPLOAD_CMD must quote its arguments ('%1' '%2' '%3')";

// The hook's form (--upload): the upload just made comes first as above,
// but a name that is not a file (missing, a folder, the start of a name
// that an unquoted UPLOAD_CMD cut at "&") has nothing checked in its place:
// a block in the sysop's log and a line on the console say so, status 3.
TEST(Upload, TheHooksUploadComesFirstAndAloneWhenItIsNoFile) {
  struct hook_case {
    const char* name;
    std::function<std::string(const board&)> argument;
    std::string said;     // what the run says after the argument, or ""
    std::string checked;  // the upload checked; "" for none
  };
  const hook_case cases[] = {
      {"by host path", [](const board& b) { return b.host("C:\\UP\\NEW.ZIP"); }, "", "C:\\UP\\NEW.ZIP"},
      {"checked before", [](const board&) { return std::string("C:\\UP\\OLD.ZIP"); }, " was checked before\n",
       "C:\\UP\\AAA.ZIP"},
      {"outside the watched folders", [](const board&) { return std::string("C:\\ELSEWHERE\\NEW.ZIP"); },
       " is not in a watched folder\n", "C:\\UP\\AAA.ZIP"},
      {"a file on no drive", [](const board& b) { return b.root + "/NEW.ZIP"; }, " is not in a watched folder\n",
       "C:\\UP\\AAA.ZIP"},
      {"no such file", [](const board&) { return std::string("C:\\UP\\GONE.ZIP"); }, "", ""},
      {"a folder", [](const board&) { return std::string("C:\\UP\\SUB"); }, "", ""},
      {"a name cut at &", [](const board& b) { return b.host("C:\\UP") + "/v"; }, "", ""},
  };
  for (const hook_case& c : cases) {
    SCOPED_TRACE(c.name);
    board b;
    prepare_named_uploads(b);
    b.mkdir("C:\\UP\\SUB");
    write_host_file(b.host("C:\\UP") + "/v&1.zip", "zip");
    write_host_file(b.root + "/NEW.ZIP", "zip");
    const std::string argument = c.argument(b);
    run_options options;
    options.arguments = {"--upload", "C:\\WORK", "C:\\BBS", argument};
    const run_result result = b.run_after_title(options);
    if (!c.checked.empty()) {
      EXPECT_EQ(result.status, 0);
      if (!c.said.empty()) {
        EXPECT_NE(result.out.find(argument + c.said), std::string::npos) << result.out;
      }
      EXPECT_EQ(b.calls().rfind("PKUNZIP C:\\WORK\\_UPL000.ZIP C:\\WORK (copy of " + c.checked, 0), 0u) << b.calls();
      continue;
    }
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(b.calls(), "");
    EXPECT_NE(result.out.find("Krondelle was given " + argument + ", which is not a file: " + advice + "\n"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(b.sysop_log(), "\r\n\r\n" + rule + "  Krondelle was given " + argument + ", which is not a file:\r\n" +
                                 "  nothing was checked. " + advice + "\r\n" + rule);
    EXPECT_EQ(b.log(), "C:\\UP\\OLD.ZIP\r\n");
    EXPECT_EQ(host_names(b.host("C:\\WORK")), std::vector<std::string>{});
  }
}

// With a drive map, the scratch and chain folders, the upload and line 17
// of CHAIN.TXT may be host paths, as WWIV 5 gives them: each is taken as its
// drive's DOS path. A host path outside every drive is not found.
TEST(Upload, HostPathsGoThroughTheDriveMap) {
  struct path_case {
    const char* name;
    std::function<std::vector<std::string>(const board&)> arguments;
    bool base_as_host;    // line 17 of CHAIN.TXT a host path
    std::string refused;  // what the run says instead of a check, or ""
  };
  const path_case cases[] = {
      {"DOS paths", [](const board&) { return std::vector<std::string>{"C:\\WORK", "C:\\BBS", "C:\\UP\\NEW.ZIP"}; },
       false, ""},
      {"host paths",
       [](const board& b) {
         return std::vector<std::string>{b.host("C:\\WORK"), b.host("C:\\BBS"), b.host("C:\\UP\\NEW.ZIP")};
       },
       true, ""},
      {"host paths, the hook's form",
       [](const board& b) {
         return std::vector<std::string>{"--upload", b.host("C:\\WORK"), b.host("C:\\BBS") + "/",
                                         b.host("C:\\UP\\NEW.ZIP")};
       },
       true, ""},
      {"a scratch folder on no drive",
       [](const board& b) { return std::vector<std::string>{b.root + "/contents", b.host("C:\\BBS")}; }, false,
       "Error finding "},
      {"a chain folder on no drive",
       [](const board& b) { return std::vector<std::string>{b.host("C:\\WORK"), b.root + "/contents"}; }, false,
       "Error finding "},
  };
  for (const path_case& c : cases) {
    SCOPED_TRACE(c.name);
    board b;
    prepare(b);
    if (c.base_as_host) b.write_chain(b.host("C:\\BBS"));
    b.put("C:\\UP\\AAA.ZIP", "zip");
    b.put("C:\\UP\\NEW.ZIP", "zip");
    b.archive_holds("NEW.ZIP", "README.TXT");
    write_host_file(b.root + "/contents/CHAIN.TXT", read_host_file(b.host("C:\\BBS\\CHAIN.TXT")));
    run_options options;
    options.arguments = c.arguments(b);
    const run_result result = b.run(options);
    EXPECT_EQ(result.status, 0);
    if (!c.refused.empty()) {
      EXPECT_NE(result.out.find(c.refused + b.root + "/contents"), std::string::npos) << result.out;
      EXPECT_EQ(b.calls(), "");
      continue;
    }
    EXPECT_EQ(b.calls(), unzip_of("C:\\UP\\NEW.ZIP") + scan_of_work);
    EXPECT_NE(b.sysop_log().find("  Krondelle Scanned C:\\UP\\NEW.ZIP,\r\n"), std::string::npos) << result.out;
    EXPECT_EQ(b.log(), "C:\\UP\\NEW.ZIP\r\n");
    EXPECT_EQ(host_names(b.host("C:\\WORK")), std::vector<std::string>{});
  }
}

// Infected uploads leave the board by default in the hook's form only:
// into QUARANT in the SCANNED folder, made when missing, and the checked-
// files log keeps no line of them. KRONDELL_QUARANTINE=none keeps them;
// a folder named takes them.
TEST(Upload, TheHooksInfectedUploadsLeaveTheBoardByDefault) {
  struct quarantine_case {
    const char* name;
    bool from_hook;
    std::optional<std::string> setting;  // KRONDELL_QUARANTINE; a C: path stands for its host path
    std::string moved_to;                // the folder on C:, or "" when it stays
  };
  const quarantine_case cases[] = {
      {"hook, unset", true, std::nullopt, "C:\\BBS\\SCANNED\\QUARANT"},
      {"hook, empty", true, "", "C:\\BBS\\SCANNED\\QUARANT"},
      {"hook, none", true, "none", ""},
      {"hook, NONE", true, "NONE", ""},
      {"hook, a folder", true, "C:\\HELD", "C:\\HELD"},
      {"plain, unset", false, std::nullopt, ""},
      {"plain, none", false, "none", ""},
      {"plain, a folder", false, "C:\\HELD", "C:\\HELD"},
  };
  for (const quarantine_case& c : cases) {
    SCOPED_TRACE(c.name);
    board b;
    prepare(b);
    b.mkdir("C:\\HELD");
    b.put("C:\\UP\\NEW.ZIP", "zip");
    b.archive_holds("NEW.ZIP", "README.TXT");
    b.scanner_status(1);
    run_options options;
    options.arguments = {"C:\\WORK", "C:\\BBS", "C:\\UP\\NEW.ZIP"};
    if (c.from_hook) options.arguments.insert(options.arguments.begin(), "--upload");
    if (c.setting) {
      const bool on_c = c.setting->rfind("C:", 0) == 0;
      options.environment.emplace_back("KRONDELL_QUARANTINE", on_c ? b.host(*c.setting) : *c.setting);
    }
    const run_result result = b.run_after_title(options);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(b.calls().rfind(unzip_of("C:\\UP\\NEW.ZIP"), 0), 0u) << b.calls();
    EXPECT_NE(b.sysop_log().find("  POSSIBLE VIRUS !!\r\n"), std::string::npos) << b.sysop_log();
    if (c.moved_to.empty()) {
      EXPECT_TRUE(host_exists(b.host("C:\\UP\\NEW.ZIP")));
      EXPECT_FALSE(host_exists(b.host("C:\\BBS\\SCANNED\\QUARANT")));
      EXPECT_EQ(b.sysop_log().find("Moved to"), std::string::npos) << b.sysop_log();
      EXPECT_EQ(b.log(), "C:\\UP\\NEW.ZIP\r\n");
      continue;
    }
    const std::string moved = b.host(c.moved_to + "\\NEW.ZIP");
    EXPECT_FALSE(host_exists(b.host("C:\\UP\\NEW.ZIP")));
    EXPECT_EQ(read_host_file(moved), "zip");
    EXPECT_TRUE(host_exists(moved + ".txt"));
    EXPECT_NE(b.sysop_log().find("  Moved to " + moved + "\r\n"), std::string::npos) << b.sysop_log();
    EXPECT_EQ(b.log(), "");
    EXPECT_EQ(b.retry_list(), "");
  }
}

// A quarantine folder in a watched folder would have its uploads checked
// and moved again on every run: such a run checks nothing and says why; a
// folder beside the watched ones is used.
TEST(Upload, AQuarantineFolderInAWatchedFolderIsRefused) {
  struct place_case {
    const char* name;
    std::string setting;  // KRONDELL_QUARANTINE; a C: path stands for its host path
    bool refused;
  };
  const place_case cases[] = {
      {"the watched folder itself", "C:\\UP", true},
      {"the watched folder, a separator after it", "C:\\UP/", true},
      {"a folder in it", "C:\\UP\\HELD", true},
      {"relative to the home folder", "../UP/HELD", true},
      {"a folder beside it", "C:\\UPHELD", false},
      {"elsewhere", "C:\\HELD", false},
  };
  for (const place_case& c : cases) {
    SCOPED_TRACE(c.name);
    board b;
    prepare(b);
    for (const char* folder : {"C:\\UP\\HELD", "C:\\UPHELD", "C:\\HELD"}) b.mkdir(folder);
    b.put("C:\\UP\\NEW.ZIP", "zip");
    b.archive_holds("NEW.ZIP", "README.TXT");
    b.scanner_status(1);
    run_options options;
    options.arguments = {"--upload", "C:\\WORK", "C:\\BBS", "C:\\UP\\NEW.ZIP"};
    std::string setting = c.setting;
    if (setting.rfind("C:", 0) == 0) {
      const std::size_t slash = setting.find('/');
      setting = b.host(setting.substr(0, slash)) + (slash == std::string::npos ? "" : setting.substr(slash));
    }
    options.environment.emplace_back("KRONDELL_QUARANTINE", setting);
    const run_result result = b.run_after_title(options);
    EXPECT_EQ(result.status, 0);
    if (c.refused) {
      EXPECT_NE(result.out.find("Quarantine folder " + setting + " is in the watched folder C:\\UP: nothing is checked"),
                std::string::npos)
          << result.out;
      EXPECT_EQ(b.calls(), "");
      EXPECT_TRUE(host_exists(b.host("C:\\UP\\NEW.ZIP")));
      EXPECT_EQ(b.log(), "");
    } else {
      EXPECT_EQ(result.out.find("Quarantine folder"), std::string::npos) << result.out;
      EXPECT_FALSE(host_exists(b.host("C:\\UP\\NEW.ZIP")));
    }
  }
}

// An infected upload that cannot be moved stays on the board, and its
// block says why; it is not taken as checked but listed for retry, so a
// later run checks it again and moves it once the folder takes it.
TEST(Upload, AnUploadThatCannotBeMovedIsSaidAndTriedAgain) {
  struct stuck_case {
    const char* name;
    std::function<void(board&)> spoil;  // what keeps C:\HELD from taking it
    std::function<void(board&)> mend;
    std::string why;                    // after "NOT moved: ", with C:\HELD as its host path
  };
  const stuck_case cases[] = {
      {"no folder", [](board&) {}, [](board& b) { b.mkdir("C:\\HELD"); }, "@ is not a folder"},
      {"a file in its place", [](board& b) { b.put("C:\\HELD", "x"); },
       [](board& b) {
         std::filesystem::remove(b.host("C:\\HELD"));
         b.mkdir("C:\\HELD");
       },
       "@ is not a folder"},
  };
  for (const stuck_case& c : cases) {
    SCOPED_TRACE(c.name);
    board b;
    prepare(b);
    c.spoil(b);
    b.put("C:\\UP\\NEW.ZIP", "zip");
    b.archive_holds("NEW.ZIP", "README.TXT");
    b.scanner_status(1);
    run_options options;
    options.arguments = {"--upload", "C:\\WORK", "C:\\BBS", "C:\\UP\\NEW.ZIP"};
    options.environment.emplace_back("KRONDELL_QUARANTINE", b.host("C:\\HELD"));
    b.run_after_title(options);
    std::string why = c.why;
    why.replace(why.find('@'), 1, b.host("C:\\HELD"));
    EXPECT_NE(b.sysop_log().find("  POSSIBLE VIRUS !!\r\n"), std::string::npos) << b.sysop_log();
    EXPECT_NE(b.sysop_log().find("  NOT moved: " + why + "\r\n"), std::string::npos) << b.sysop_log();
    EXPECT_EQ(b.sysop_log().find("Moved to"), std::string::npos) << b.sysop_log();
    EXPECT_TRUE(host_exists(b.host("C:\\UP\\NEW.ZIP")));
    EXPECT_EQ(b.log(), "");
    EXPECT_EQ(b.retry_list(), "C:\\UP\\NEW.ZIP\r\n");
    const std::string jsonl = read_host_file(b.host("C:\\BBS\\SCANNED\\KRONDELL.JSONL"));
    EXPECT_NE(jsonl.find("\"not_moved\":\""), std::string::npos) << jsonl;

    EXPECT_TRUE(host_exists(b.host("C:\\BBS\\SCANNED\\KRONDELL.MOV"))) << "the move is on record, to be tried again";

    // Any later run tries the move again first, and says how it went: here
    // the hook's run for another upload, before and after the folder is
    // mended.
    b.put("C:\\UP\\OTHER.ZIP", "zip");
    b.archive_holds("OTHER.ZIP", "README.TXT");
    b.scanner_status(0);
    run_options later = options;
    later.arguments.back() = "C:\\UP\\OTHER.ZIP";
    b.run_after_title(later);
    EXPECT_NE(b.sysop_log().find("  C:\\UP\\NEW.ZIP is still NOT moved: " + why + "\r\n"), std::string::npos)
        << b.sysop_log();
    EXPECT_TRUE(host_exists(b.host("C:\\UP\\NEW.ZIP")));
    c.mend(b);
    b.run_after_title(later);
    EXPECT_FALSE(host_exists(b.host("C:\\UP\\NEW.ZIP")));
    EXPECT_EQ(read_host_file(b.host("C:\\HELD\\NEW.ZIP")), "zip");
    EXPECT_NE(b.sysop_log().find("  Moved C:\\UP\\NEW.ZIP to " + b.host("C:\\HELD\\NEW.ZIP") +
                                 ", which an earlier run could not move\r\n"),
              std::string::npos)
        << b.sysop_log();
    EXPECT_FALSE(host_exists(b.host("C:\\BBS\\SCANNED\\KRONDELL.MOV")));
    EXPECT_TRUE(host_exists(b.host("C:\\UP\\OTHER.ZIP")));
  }
}

}  // namespace
}  // namespace krondell::test
