// Runs of the built COMMAND.COM ("/c TEXT") in a temporary tree: the
// built-ins, redirection, program search and its messages.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "dos_names.h"
#include "support/host_files.h"
#include "support/run_program.h"
#include "support/temp_folder.h"

namespace krondell {
namespace {

using test::read_host_file;
using test::write_host_file;
using test::write_script;

struct run_result {
  int status = -1;  // exit code; -1 when it did not exit normally
  std::string out;
  std::string err;
};

// Each test gets its own temporary tree, with drive C: on its "c" folder and C:\UP as the current
// folder. Tests put files and fake programs there, run COMMAND.COM through run or run_c, then look
// at the output and at what the fakes noted.
class command_com_test : public ::testing::Test {
protected:
  void SetUp() override {
    drive = tree.mkdir("c");
    tools = tree.mkdir("tools");
    here = tree.mkdir("c/up");
    // Lies beside the "c" folder and not in it, so the notes never turn up in a listing of drive
    // C:.
    calls = tree.path("calls.txt");
  }

  // A program that notes "TAG|arg|arg..." in calls.txt, then runs `tail`.
  void fake(const std::string& host_path, const std::string& tag, const std::string& tail = "") const {
    // The script sets its own PATH because the one it inherits is in DOS form, and commands such
    // as cat would not be found. The tag and the file name are pasted between single quotes, so
    // neither may contain one. Lines are appended, so a program started twice leaves two lines.
    write_script(host_path, "PATH=/usr/bin:/bin\n{ printf '%s' '" + tag +
                                "'; for a in \"$@\"; do printf '|%s' \"$a\"; done; echo; } >> '" + calls + "'\n" +
                                tail);
  }

  // Removes the file after reading it, so each call returns only what was noted since the last one
  // and a loop can check every run by itself.
  std::string taken_calls() const {
    const std::string text = read_host_file(calls);
    std::remove(calls.c_str());
    return text;
  }

  // COMMAND.COM with the given arguments; standard output captured, or a
  // terminal when asked.
  run_result run(const std::vector<std::string>& arguments, bool terminal = false) const {
    test::program_call call;
    call.program = KRONDELL_COMMAND_COM;
    call.argv0 = "COMMAND.COM";
    call.arguments = arguments;
    // LC_ALL would override the LANG set below, and a COMSPEC from the host could change the
    // result, so neither is passed on.
    call.unset = {"LC_ALL", "COMSPEC"};
    // path_value is read at each run, so a test may change it, or here, beforehand. Only drive C:
    // is defined, which is why the tests use F: as a missing drive.
    call.set = {{"KRONDELL_DRIVES", "C=" + drive}, {"KRONDELL_TOOLS", tools}, {"PATH", path_value}, {"LANG", "C.UTF-8"}};
    call.folder = here;
    call.null_input = true;
    call.out = terminal ? test::output_to::pseudo_terminal() : test::output_to::capture();
    call.err = test::output_to::capture();
    const test::program_result ran = test::run_program(call);
    EXPECT_TRUE(ran.started);
    return {ran.exit_code, ran.out, ran.err};
  }

  // Hands over the whole command line as one argument, leaving COMMAND.COM to split it.
  run_result run_c(const std::string& text, bool terminal = false) const { return run({"/c", text}, terminal); }

  test::temp_folder tree;
  std::string drive;
  std::string tools;
  std::string here;
  std::string calls;
  // SetUp makes no such folder, so by default nothing can be found through PATH.
  std::string path_value = "C:\\NONE";
};

TEST_F(command_com_test, empty_text_does_nothing) {
  // No text, empty text and blanks alone count as the same thing, and the switch works in either
  // case.
  for (const auto& arguments : std::vector<std::vector<std::string>>{{"/c"}, {"/c", ""}, {"/C", "   "}}) {
    SCOPED_TRACE(arguments.size());
    const run_result result = run(arguments);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
  }
}

TEST_F(command_com_test, without_c_it_says_how_to_use_it) {
  const run_result result = run({"dir"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("COMMAND /C"), std::string::npos);
}

TEST_F(command_com_test, dir_x_shows_host_names_beside_dos_names) {
  tree.put("c/up/game.zip");
  tree.put("c/up/My Game.zip");
  const std::string game = alias_name("My Game.zip", 1);
  // The host name starts in column 13: the longest 8.3 name has 12 characters, which leaves at
  // least one space. GAME.ZIP has 8 and so gets 5 spaces.
  const std::string expected = "GAME.ZIP     game.zip\n" + game + std::string(13 - game.size(), ' ') + "My Game.zip\n";
  EXPECT_EQ(run_c("dir /x C:\\UP").out, expected);
  EXPECT_EQ(run_c("DIR C:\\UP\\*.ZIP /X").out, expected);
}

TEST_F(command_com_test, dir_lists_dos_names) {
  tree.put("c/up/game.zip");
  tree.put("c/up/My Game.zip");
  tree.put("c/up/README");
  tree.put("c/up/.hidden");
  tree.mkdir("c/up/sub");
  tree.mkdir("c/up/transfer-area");
  tree.put("c/up/sub/inner.txt");
  tree.put("c/up/transfer-area/x.txt");
  // The expected short names come from alias_name itself, so this test checks where they appear
  // and in what order, not how they are formed.
  const std::string game = alias_name("My Game.zip", 1);
  const std::string area = alias_name("transfer-area", 1);
  // Sorted listing of the current folder with the dot file left out. Folders appear among the
  // files without any mark.
  const std::string all = "GAME.ZIP\n" + game + "\nREADME\nSUB\n" + area + "\n";
  const struct {
    const char* text;
    std::string out;
  } cases[] = {
      {"dir", all},
      {"DIR *.*", all},
      {"Dir C:\\UP", all},
      {"dir C:\\UP\\", all},
      {"dir c:/up/", all},
      {"dir \\UP", all},
      {"dir .", all},
      {"dir *.zip", "GAME.ZIP\n" + game + "\n"},
      {"dir C:\\UP\\*", "README\nSUB\n" + area + "\n"},
      {"dir sub", "INNER.TXT\n"},
      {"dir C:\\UP\\SUB\\*.TXT", "INNER.TXT\n"},
      {"dir ..\\UP", all},
      {"dir sub\\..", all},
      {"dir My Game.zip", ""},  // no quoting: "My" is the pattern
      {"dir transfer-area", "X.TXT\n"},
      {"dir Transfer-Area\\*.txt", "X.TXT\n"},
      {"dir README", "README\n"},
      {"dir *.EXE", ""},
      {"dir C:\\NOPE", ""},
      {"dir F:\\", ""},
  };
  // Finding nothing is not an error: a pattern without a match, a missing folder and an unknown
  // drive all give empty output, no message and status 0. A bare "*" matches only names without an
  // extension, whereas "*.*" matches everything.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const run_result result = run_c(c.text);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
  }
}

TEST_F(command_com_test, dir_output_redirected_is_dos_text) {
  tree.put("c/up/a.txt");
  tree.put("c/up/b.txt");
  EXPECT_EQ(run_c("dir > C:\\LIST.TXT").out, "");
  // Lines in a redirected listing end in CR LF, while the captured output in the other tests has
  // LF alone.
  EXPECT_EQ(read_host_file(tree.path("c/LIST.TXT")), "A.TXT\r\nB.TXT\r\n");
  // The lower-case name has to reach the LIST.TXT that already exists; a second file on a
  // case-sensitive host would leave the first one without the added line.
  EXPECT_EQ(run_c("dir A.TXT >> \\list.txt").out, "");
  EXPECT_EQ(read_host_file(tree.path("c/LIST.TXT")), "A.TXT\r\nB.TXT\r\nA.TXT\r\n");
  // A single > replaces the old contents, and the pattern after the file name still belongs to
  // dir.
  EXPECT_EQ(run_c("dir>..\\LIST.TXT *.TXT").out, "");
  EXPECT_EQ(read_host_file(tree.path("c/LIST.TXT")), "A.TXT\r\nB.TXT\r\n");
  const run_result failed = run_c("dir > C:\\NOPE\\LIST.TXT");
  EXPECT_EQ(failed.status, 0);
  EXPECT_NE(failed.err, "");
}

TEST_F(command_com_test, cls_clears_a_terminal_only) {
  // Opened only to learn whether the host offers pseudo-terminals; the run opens its own.
  const int probe = posix_openpt(O_RDWR | O_NOCTTY);
  if (probe < 0) GTEST_SKIP() << "no pseudo-terminals here";
  close(probe);
  const run_result terminal = run_c("cls", true);
  EXPECT_EQ(terminal.status, 0);
  // Moves the cursor home, then erases the screen. Captured output must get none of these bytes,
  // or they would end up in files.
  EXPECT_EQ(terminal.out, "\x1b[H\x1b[2J");
  const run_result file = run_c("CLS");
  EXPECT_EQ(file.status, 0);
  EXPECT_EQ(file.out, "");
  EXPECT_EQ(file.err, "");
}

TEST_F(command_com_test, runs_a_program_with_its_arguments) {
  fake(here + "/PROG.COM", "prog", "exit 3\n");
  const run_result result = run_c("PROG C:\\UP\\GAME.ZIP  *.*   /REPORT");
  EXPECT_EQ(result.status, 0);  // whatever the program returned
  EXPECT_EQ(result.err, "");
  // Runs of blanks separate arguments without creating empty ones, and *.* arrives unexpanded
  // because DOS programs expand patterns themselves.
  EXPECT_EQ(taken_calls(), "prog|C:\\UP\\GAME.ZIP|*.*|/REPORT\n");
  // The arguments after /c are one command line, however they come.
  EXPECT_EQ(run({"/c", "prog", "a", "b"}).status, 0);
  EXPECT_EQ(taken_calls(), "prog|a|b\n");
}

TEST_F(command_com_test, program_redirections) {
  // The extra line on standard error shows that > and < leave that stream alone.
  fake(here + "/CAT.COM", "cat", "cat\necho done >&2\n");
  write_host_file(here + "/in.txt", "line one\nline two\n");
  EXPECT_EQ(run_c("CAT < IN.TXT > C:\\OUT.TXT").out, "");
  // A program's output goes to the file byte for byte, with LF kept, unlike the built-in dir.
  EXPECT_EQ(read_host_file(tree.path("c/OUT.TXT")), "line one\nline two\n");
  EXPECT_EQ(run_c("cat<c:\\up\\in.txt>>c:\\out.txt").out, "");
  EXPECT_EQ(read_host_file(tree.path("c/OUT.TXT")), "line one\nline two\nline one\nline two\n");
  const run_result to_stdout = run_c("CAT < IN.TXT");
  EXPECT_EQ(to_stdout.out, "line one\nline two\n");
  EXPECT_EQ(to_stdout.err, "done\n");
  const run_result no_input = run_c("CAT");
  EXPECT_EQ(no_input.out, "");  // standard input is the null device
}

TEST_F(command_com_test, programs_are_found_as_spawn_finds_them) {
  tree.mkdir("c/bin");
  fake(tree.path("c/bin/ONPATH.EXE"), "path");
  fake(tools + "/SORT.EXE", "sort");
  fake(here + "/LOCAL.EXE", "local");
  // A missing folder comes first, so the search has to go on to C:\BIN. SORT is in the tools
  // folder and LOCAL in the current one, and neither is on this PATH.
  path_value = "C:\\NONE;C:\\BIN";
  const struct {
    const char* text;
    const char* tag;
  } cases[] = {
      {"onpath", "path"},
      {"ONPATH.EXE x", "path|x"},
      {"SORT", "sort"},
      {"sort.exe", "sort"},
      {"local", "local"},
      {"C:\\BIN\\ONPATH", "path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const run_result result = run_c(c.text);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    // The full text is compared, so a program that ran twice, or a different one that ran first,
    // would fail here.
    EXPECT_EQ(taken_calls(), std::string(c.tag) + "\n");
  }
}

TEST_F(command_com_test, unknown_programs_and_bad_lines) {
  // Written as a plain file and not through write_script: a program that is there but cannot be
  // executed must give the same message as one that is missing.
  write_host_file(here + "/NOTEXEC.COM", "#!/bin/sh\n");
  const struct {
    const char* text;
    const char* err;
  } cases[] = {
      {"NOWHERE", "Bad command or file name\n"},
      {"nowhere.exe arg", "Bad command or file name\n"},
      {"NOTEXEC", "Bad command or file name\n"},
      {"F:\\PROG.EXE", "Bad command or file name\n"},
      {"dir | sort", "Pipes are not supported\n"},
      {"dir >", "Syntax error\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const run_result result = run_c(c.text);
    // Even a line that cannot be run ends with status 0, so callers can learn of the failure only
    // from standard error.
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
  }
}

TEST_F(command_com_test, long_host_folders_work_upper_cased) {
  tree.put("c/transfer-area/Readme.Txt");
  fake(tree.path("c/transfer-area/TOOL.COM"), "tool");
  // Moves the current folder to the root of C:, so TOOL is found by its typed path alone. The
  // folder name is longer than 8 characters and typed in capitals, yet must lead to the lower-case
  // host folder.
  here = tree.path("c");
  EXPECT_EQ(run_c("dir C:\\TRANSFER-AREA").out, "README.TXT\nTOOL.COM\n");
  EXPECT_EQ(run_c("C:\\TRANSFER-AREA\\TOOL").err, "");
  EXPECT_EQ(taken_calls(), "tool\n");
}

}  // namespace
}  // namespace krondell
