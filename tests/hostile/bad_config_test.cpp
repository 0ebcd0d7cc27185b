// Runs on damaged and hostile configuration: CHAIN.TXT, DIRS.TXT, the
// checked-files log and the retry list with long lines, binary and NUL
// bytes, Ctrl-Z. No crash or overflow, a clear message or the usual run,
// and the sysop's files keep what they should.
#include <gtest/gtest.h>

#include "hostile_board.h"
#include "support/arc_builder.h"
#include "support/unpack_result.h"
#include "support/zip_builder.h"

namespace krondell::test {
namespace {


std::string chain_with(int lines, const std::string& line_17, std::size_t pad = 0) {
  std::string text;
  for (int line = 1; line <= lines; ++line) {
    if (line == 17) text += line_17 + "\n";
    else if (line == 18) text += "C:\\BBS\\DATA\n";
    else if (line == 19) text += "sysop.log\n";
    else text += "line " + std::to_string(line) + std::string(pad, 'x') + "\n";
  }
  return text;
}

struct config_case {
  const char* name;
  std::string chain;  // CHAIN.TXT; the usual one when empty and not bare
  bool bare_chain = false;
  std::string dirs = "C:\\UP\r\n";
  std::string log = "";       // KRONDELL.001
  std::string retry = "";     // KRONDELL.ERR
  std::string output;         // a piece the output holds
  std::string dirs_after;     // DIRS.TXT afterwards (unchanged when empty)
  bool checks_game = true;    // C:\UP\GAME.ZIP is checked in this run
};

std::string long_line(std::size_t size, char fill) { return std::string(size, fill); }

// C:\UP, then C:\D0 ... (made by the test): more than the run loads.
constexpr int extra_folders = 70;
std::string many_dirs() {
  std::string text = "C:\\UP\r\n";
  for (int i = 0; i < extra_folders; ++i) text += "C:\\D" + std::to_string(i) + "\r\n";
  return text;
}

// Bytes that are neither line ends, Ctrl-Z nor NUL.
std::string junk(std::size_t size, std::uint32_t seed) {
  std::string bytes = random_bytes(size, seed);
  for (char& ch : bytes)
    if (ch == '\n' || ch == '\r' || ch == '\x1a' || ch == '\0') ch = '#';
  return bytes;
}

std::vector<config_case> config_cases() {
  const std::string refused = "Error reading C:\\BBS\\CHAIN.TXT";
  std::string nul_dirs = "C:\\UP\r\n";
  nul_dirs.insert(nul_dirs.begin() + 2, '\0');
  return {
      {"empty chain", "", true, "C:\\UP\r\n", "", "", refused, "", false},
      {"short chain", chain_with(18, "C:\\BBS\\"), true, "C:\\UP\r\n", "", "", refused, "", false},
      {"binary chain", random_bytes(4096, 11), true, "C:\\UP\r\n", "", "", "", "", false},
      {"chain with 500-character lines", chain_with(37, "C:\\BBS\\", 500), true, "C:\\UP\r\n", "", "", "", "", true},
      {"chain whose gfiles line is 500 characters", chain_with(37, "C:\\BBS\\" + long_line(500, 'g')), true,
       "C:\\UP\r\n", "", "", "", "", false},
      {"chain with a NUL in the gfiles line", chain_with(37, std::string("C:\\BBS\\\0junk", 11)), true, "C:\\UP\r\n",
       "", "", "", "", true},
      {"chain with Ctrl-Z on line 5", chain_with(4, "") + "\x1a" + chain_with(37, "C:\\BBS\\"), true, "C:\\UP\r\n",
       "", "", refused, "", false},
      {"binary junk in dirs", "", false, junk(300, 12) + "\r\n" + junk(50, 15) + "\r\nC:\\UP\r\n", "", "", "",
       "C:\\UP\r\n", true},
      {"binary dirs ending at a Ctrl-Z", "", false, "C:\\UP\r\n" + random_bytes(300, 16) + "\x1a" + "rest", "", "", "",
       "C:\\UP\r\n", true},
      {"dirs line of 500 characters", "", false, "C:\\" + long_line(500, 'd') + "\r\nC:\\UP\r\n", "", "", "",
       "C:\\UP\r\n", true},
      {"70 folders in dirs", "", false, many_dirs(), "", "", "", "", true},
      // A NUL ends the line's text: "C:" names no folder, and with no folder
      // loaded the run stops and leaves DIRS.TXT alone.
      {"NUL inside the only dirs line", "", false, nul_dirs, "", "", "", "", false},
      {"NUL after a folder in dirs", "", false, std::string("C:\\UP\0junk\r\n", 13), "", "", "", "C:\\UP\r\n", true},
      {"log with long lines", "", false, "C:\\UP\r\n", long_line(250, 'L') + "\r\nC:\\UP\\OTHER.ZIP\r\n", "", "",
       "", true},
      {"log with binary bytes", "", false, "C:\\UP\r\n", random_bytes(2000, 13), "", "", "", true},
      {"log with NUL bytes", "", false, "C:\\UP\r\n", std::string("C:\\UP\\G\0ME.ZIP\r\n\0\0\0\r\n", 20), "", "", "",
       true},
      {"log with Ctrl-Z in the middle", "", false, "C:\\UP\r\n", "C:\\UP\\A.ZIP\r\n\x1a" "C:\\UP\\GAME.ZIP\r\n", "", "",
       "", true},
      {"retry list with long lines", "", false, "C:\\UP\r\n", "", long_line(300, 'R') + "\r\n", "", "", true},
      {"retry list with binary bytes", "", false, "C:\\UP\r\n", "", random_bytes(2000, 14), "", "", true},
      {"retry list with NUL bytes and Ctrl-Z", "", false, "C:\\UP\r\n", "",
       std::string("C:\\UP\\GA\0E.ZIP\r\n\x1a\0" "C:\\UP\\GAME.ZIP\r\n", 30), "", "", true},
  };
}

TEST(BadConfiguration, NoCrashAndTheSysopsFilesKept) {
  for (const config_case& c : config_cases()) {
    SCOPED_TRACE(c.name);
    board b;
    b.add_real_tools();
    b.add_fake_tools();
    if (c.bare_chain) b.put("C:\\BBS\\CHAIN.TXT", c.chain);
    else b.write_chain();
    b.write_dirs(c.dirs);
    b.put("C:\\BBS\\SCANNED\\KRONDELL.001", c.log);
    if (!c.retry.empty()) b.put("C:\\BBS\\SCANNED\\KRONDELL.ERR", c.retry);
    b.put("C:\\UP\\GAME.ZIP");
    for (int i = 0; i < extra_folders; ++i) b.mkdir("C:\\D" + std::to_string(i));
    b.archive_holds("GAME.ZIP", "README.TXT");
    const run_result result = b.run();
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(sanitizer_reports(b), "");
    EXPECT_NE(result.out.find(c.output), std::string::npos) << result.out;
    EXPECT_EQ(b.dirs(), c.dirs_after.empty() ? c.dirs : c.dirs_after);
    EXPECT_EQ(b.calls().find("(copy of C:\\UP\\GAME.ZIP)") != std::string::npos, c.checks_game)
        << result.out << b.calls();
  }
}

}  // namespace
}  // namespace krondell::test
