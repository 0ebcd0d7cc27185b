// Program launch: result words, the search along PATH and the tools'
// folder, argument limits, standard handles and the interpreter.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dos_fixture.h"
#include "dos_paths.h"
#include "dos_system.h"
#include "program.h"

namespace krondell {
namespace {

using test::read_host_file;
using test::write_host_file;
using test::write_script;

TEST(program_launch, split_path_list) {
  const struct {
    const char* value;
    std::vector<std::string> entries;
  } cases[] = {
      {"C:\\DOS;C:\\BIN", {"C:\\DOS", "C:\\BIN"}},
      {"/usr/bin:/bin", {"/usr/bin", "/bin"}},
      {"C:\\DOS:D:\\X", {"C:\\DOS", "D:\\X"}},
      {"/bin:C:\\TOOLS;/usr/bin", {"/bin", "C:\\TOOLS", "/usr/bin"}},
      {"c:", {"c:"}},
      {";;A;", {"A"}},
      {"::", {}},
      {"", {}},
      {"1:X", {"1", "X"}},
      {"AB:C", {"AB", "C"}},
      {"C:\\A:B", {"C:\\A", "B"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(split_path_list(c.value), c.entries);
  }
}

// Fake programs are shell scripts; each notes its arguments, its standard
// input and its name in calls.txt.
class program_test : public test::dos_fixture {
protected:
  void SetUp() override {
    calls = tree.path("calls.txt");
    tools = tree.mkdir("tools");
    tree.mkdir("c/bin");
    tree.mkdir("c/here");
    start("C=" + tree.path("c"), tree.path("c/here"));
    dos->programs().set_search_list("C:\\NONE");
    dos->programs().set_comspec("");
  }

  // A program at a host path that notes "TAG|arg|arg|stdin" and exits.
  void fake(const std::string& host_path, const std::string& tag, const std::string& tail = "exit 0\n") const {
    // The test's own PATH holds DOS folders.
    write_script(host_path, "PATH=/usr/bin:/bin\n{ printf '%s' '" + tag + "'; for a in \"$@\"; do printf '|%s' \"$a\"; done;"
                            " printf '|%s\\n' \"$(readlink /proc/$$/fd/0)\"; } >> '" + calls + "'\n" + tail);
  }
  std::string c(const std::string& relative) const { return tree.path("c/" + relative); }
  std::string taken_calls() {
    const std::string text = read_host_file(calls);
    std::remove(calls.c_str());
    return text;
  }

  std::string calls;
  std::string tools;
};

TEST_F(program_test, result_words) {
  fake(c("here/ZERO.COM"), "zero");
  fake(c("here/SEVEN.EXE"), "seven", "exit 7\n");
  fake(c("here/TOP.COM"), "top", "exit 255\n");
  fake(c("here/KILLED.COM"), "killed", "kill -KILL $$\n");
  fake(c("here/TERM.EXE"), "term", "kill -TERM $$\n");
  write_host_file(c("here/PLAIN.COM"), "#!/bin/sh\nexit 0\n");  // not executable
  write_script(c("here/JUNK.COM"), "");
  write_host_file(c("here/JUNK.COM"), "MZ\x90\x00 not a host program");
  chmod(c("here/JUNK.COM").c_str(), 0755);
  write_script(c("here/BADSHELL.COM"), "");
  write_host_file(c("here/BADSHELL.COM"), "#!/nonexistent/shell\n");
  tree.mkdir("c/here/FOLDER.COM");
  dos->listings().forget_all_folders();
  const struct {
    const char* name;
    int word;
  } cases[] = {
      {"ZERO.COM", 0},   {"ZERO", 0},        {"zero", 0},          {"SEVEN", 7},         {"seven.exe", 7},
      {"TOP", 255},      {"KILLED", 256},    {"TERM", 256},        {"NOPE", -1},         {"NOPE.EXE", -1},
      {"PLAIN.COM", -1}, {"JUNK.COM", -1},   {"BADSHELL.COM", -1}, {"FOLDER.COM", -1},   {"FOLDER", -1},
      {"", -1},          {"C:\\HERE\\ZERO", 0}, {"..\\HERE\\SEVEN", 7}, {"F:\\ZERO.COM", -1},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    EXPECT_EQ(spawn_wait(*dos, test_case.name, {test_case.name}), test_case.word);
  }
}

// The run never sets KRONDELL_TOOLS in its own environment: a program it
// starts learns the tools' folder from the environment handed to it.
TEST_F(program_test, started_program_is_told_the_tools_folder) {
  write_script(c("here/TELL.COM"), "printf '%s\\n' \"$KRONDELL_TOOLS\" > '" + calls + "'\n");
  dos->listings().forget_all_folders();
  EXPECT_EQ(spawn_wait(*dos, "TELL", {"TELL"}), 0);
  EXPECT_EQ(taken_calls(), tools + "\n");
}

TEST_F(program_test, com_before_exe_and_no_bare_name) {
  fake(c("here/BOTH.COM"), "com");
  fake(c("here/BOTH.EXE"), "exe");
  fake(c("here/BARE"), "bare");
  dos->listings().forget_all_folders();
  EXPECT_EQ(spawn_wait(*dos, "BOTH", {"BOTH"}), 0);
  EXPECT_EQ(spawn_wait(*dos, "BOTH.EXE", {"BOTH.EXE"}), 0);
  EXPECT_EQ(spawn_wait(*dos, "BARE", {"BARE"}), -1);
  EXPECT_EQ(taken_calls(), "com|/dev/null\nexe|/dev/null\n");
}

TEST_F(program_test, arguments_and_standard_input) {
  fake(c("here/ARGS.COM"), "args");
  dos->listings().forget_all_folders();
  EXPECT_EQ(spawn_wait(*dos, "ARGS", {"ARGS", "C:\\UP\\GAME.ZIP", "two words", "*.*", "$HOME", ""}), 0);
  EXPECT_EQ(taken_calls(), "args|C:\\UP\\GAME.ZIP|two words|*.*|$HOME||/dev/null\n");
}

TEST_F(program_test, argument_text_limit) {
  fake(c("here/ARGS.COM"), "args");
  dos->listings().forget_all_folders();
  const struct {
    std::vector<std::string> arguments;
    int word;
  } cases[] = {
      {{"ARGS", std::string(124, 'a')}, 0},             // 125 with its space
      {{"ARGS", std::string(125, 'a')}, -1},
      {{"ARGS", std::string(61, 'a'), std::string(62, 'b')}, 0},
      {{"ARGS", std::string(62, 'a'), std::string(62, 'b')}, -1},
      {{"ARGS", "", ""}, 0},
      {{std::string(300, 'n'), "x"}, 0},  // the name itself does not count
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.arguments.size());
    EXPECT_EQ(spawn_wait(*dos, "ARGS", test_case.arguments), test_case.word);
  }
  const std::string seen = taken_calls();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), '\n'), 4);  // the refused ones never ran
}

TEST_F(program_test, search_order) {
  fake(c("bin/ONPATH.EXE"), "path");
  fake(c("bin/BOTH.COM"), "path-both");
  fake(c("here/BOTH.COM"), "here-both");
  fake(tools + "/TOOL.EXE", "tools");
  fake(tools + "/ONPATH.EXE", "tools-onpath");
  fake(tools + "/Mixed.Exe", "tools-mixed");
  tree.mkdir("c/bin/sub");
  fake(c("bin/sub/DEEP.COM"), "deep");
  fake(tools + "/sub.exe", "tools-sub");
  dos->listings().forget_all_folders();
  const struct {
    const char* path;
    const char* name;
    int word;
    const char* tag;
  } cases[] = {
      {"C:\\NONE;C:\\BIN", "ONPATH", 0, "path"},
      {"C:\\NONE;C:\\BIN", "onpath.exe", 0, "path"},
      {"/NONE:/BIN", "ONPATH", 0, "path"},
      {"C:\\BIN\\", "ONPATH", 0, "path"},
      {"C:\\BIN", "BOTH", 0, "here-both"},  // the current folder first
      {"C:\\NONE", "ONPATH", 0, "tools-onpath"},
      {"", "TOOL", 0, "tools"},
      {"C:\\BIN", "TOOL.EXE", 0, "tools"},
      {"", "mixed", 0, "tools-mixed"},
      {"C:\\BIN", "SUB\\DEEP", 0, "deep"},  // a relative path is tried along PATH too
      {"C:\\NONE", "C:\\TOOL", -1, nullptr},  // a drive or a root: no search
      {"C:\\NONE", "\\TOOL", -1, nullptr},
      {"C:\\NONE", "SUB\\TOOL", -1, nullptr},
      {"C:\\NONE", "NOWHERE", -1, nullptr},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(std::string(test_case.path) + " " + test_case.name);
    dos->programs().set_search_list(test_case.path);
    EXPECT_EQ(spawn_wait(*dos, test_case.name, {test_case.name}), test_case.word);
    const std::string seen = taken_calls();
    EXPECT_EQ(seen, test_case.tag == nullptr ? std::string() : std::string(test_case.tag) + "|/dev/null\n");
  }
}

// A folder of the search list is looked up by its host names alone; what
// it finds must be what the folder's full listing with DOS names finds.
TEST_F(program_test, search_folder_names_agree_with_the_full_listing) {
  const struct {
    const char* label;
    std::vector<std::string> programs;  // host names of fake programs
    std::vector<std::string> folders;
    std::vector<std::pair<std::string, std::string>> links;  // name, target
    int word;
  } cases[] = {
      {"upper", {"SORT.EXE"}, {}, {}, 0},
      {"lower", {"sort.exe"}, {}, {}, 0},
      {"mixed", {"Sort.Exe"}, {}, {}, 0},
      {"two spellings burn the name", {"SORT.EXE", "sort.exe"}, {}, {}, -1},
      {"a folder", {}, {"SORT.EXE"}, {}, -1},
      {"a folder and a file", {"sort.exe"}, {"SORT.EXE"}, {}, -1},
      {"a long name is no 8.3 name", {"sort.exe.old"}, {}, {}, -1},
      {"link to a program", {"real.bin"}, {}, {{"SORT.EXE", "real.bin"}}, 0},
      {"dangling link", {}, {}, {{"SORT.EXE", "gone.bin"}}, -1},
      {"link to a folder", {}, {"inner"}, {{"SORT.EXE", "inner"}}, -1},
      {"bare name only", {"sort"}, {}, {}, -1},
  };
  int index = 0;
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.label);
    const std::string folder = tree.mkdir("c/p" + std::to_string(index));
    for (const auto& name : test_case.programs) fake(folder + "/" + name, "found");
    for (const auto& name : test_case.folders) tree.mkdir("c/p" + std::to_string(index) + "/" + name);
    for (const auto& [name, target] : test_case.links)
      ASSERT_EQ(symlink(target.c_str(), (folder + "/" + name).c_str()), 0);
    dos->programs().set_search_list("C:\\P" + std::to_string(index++));
    dos->listings().forget_all_folders();
    const folder_entry* listed = dos->listings().find_in_folder(folder, "SORT.EXE");
    const bool listing_runs = listed != nullptr && (listed->attributes & attr::directory) == 0;
    EXPECT_EQ(listing_runs, test_case.word == 0);
    EXPECT_EQ(spawn_wait(*dos, "SORT", {"SORT"}), test_case.word);
    EXPECT_EQ(taken_calls(), test_case.word == 0 ? "found|/dev/null\n" : "");
  }
}

// The names of a search list folder are kept across starts only while the
// folder is unchanged: a program added, replaced or removed is seen.
TEST_F(program_test, search_folder_changes_are_seen_at_the_next_start) {
  dos->programs().set_search_list("C:\\BIN;/usr/bin");
  EXPECT_EQ(spawn_wait(*dos, "LATER", {"LATER"}), -1);
  fake(c("bin/LATER.COM"), "first");
  EXPECT_EQ(spawn_wait(*dos, "LATER", {"LATER"}), 0);
  std::remove(c("bin/LATER.COM").c_str());
  fake(c("bin/later.com"), "second");
  EXPECT_EQ(spawn_wait(*dos, "LATER", {"LATER"}), 0);
  std::remove(c("bin/later.com").c_str());
  EXPECT_EQ(spawn_wait(*dos, "LATER", {"LATER"}), -1);
  EXPECT_EQ(taken_calls(), "first|/dev/null\nsecond|/dev/null\n");
}

// The names of a search list folder are kept for later starts only once no
// change within the tick of its stamps can have been missed: when the time
// on its file system says it has been quiet 2 s (known where the run wrote
// its clock file), else once the folder showed the same stamps 2 s apart
// by the machine's clock, whatever time of day that clock says (a file
// server's may lag it).
TEST_F(program_test, search_folder_names_are_kept_once_settled) {
  constexpr std::int64_t second_ns = 1'000'000'000;
  std::int64_t machine_ns = 5000 * second_ns;
  adjust_settings = [&machine_ns](dos_settings& settings) {
    settings.clock_ns = [&machine_ns] { return machine_ns; };
    settings.file_clock_ns = [](std::int64_t stamped) { return stamped + 10 * second_ns; };
  };
  start("C=" + tree.path("c"), tree.path("c/here"));
  fake(c("bin/TOOL.COM"), "tool");
  const auto look = [this](const char* name) {
    const std::uint64_t before = host_reads_so_far().folder_listings;
    std::string host_path;
    EXPECT_EQ(dos->programs().find_program(c("bin"), name, host_path), program_lookup::found);
    return host_reads_so_far().folder_listings != before;
  };
  const struct {
    const char* what;
    std::int64_t machine_ns;
    bool read;  // the folder read for the look
  } looks[] = {
      {"first look", 5000 * second_ns, true},
      {"a second later: a change in the same tick may still come", 5001 * second_ns, true},
      {"just under 2 s after the first look", 5002 * second_ns - 1, true},
      {"2 s after it, the same stamps", 5002 * second_ns, true},
      {"kept from then on", 5002 * second_ns, false},
      {"and later", 9000 * second_ns, false},
  };
  for (const auto& step : looks) {
    SCOPED_TRACE(step.what);
    machine_ns = step.machine_ns;
    EXPECT_EQ(look("TOOL.COM"), step.read);
  }
  fake(c("bin/OTHER.COM"), "other");  // the stamps move
  EXPECT_TRUE(look("OTHER.COM"));
  EXPECT_TRUE(look("OTHER.COM"));

  // The time on the file system known, and the folder quiet by it.
  dos->listings().use_listing_cache(tree.mkdir("scanned"));
  EXPECT_TRUE(look("OTHER.COM"));
  EXPECT_FALSE(look("TOOL.COM"));
}

// The interpreter's path is resolved once, and anew when its file is gone.
TEST_F(program_test, interpreter_found_again_after_it_moves) {
  tree.mkdir("c/shells");
  fake(c("shells/SHELL.COM"), "one");
  fake(tools + "/COMMAND.COM", "command");
  dos->programs().set_comspec("C:\\SHELLS\\SHELL.COM");
  EXPECT_EQ(run_command(*dos, "a"), 0);
  EXPECT_EQ(run_command(*dos, "b"), 0);
  std::remove(c("shells/SHELL.COM").c_str());
  EXPECT_EQ(run_command(*dos, "c"), 0);  // COMMAND.COM from the tools' folder
  fake(c("shells/shell.com"), "two");
  EXPECT_EQ(run_command(*dos, "d"), 0);
  EXPECT_EQ(taken_calls(), "one|/c|a|/dev/null\none|/c|b|/dev/null\ncommand|/c|c|/dev/null\ntwo|/c|d|/dev/null\n");
}

TEST_F(program_test, redirections) {
  fake(c("here/CAT.COM"), "cat", "cat\n");
  write_host_file(c("here/input.txt"), "from input\n");
  dos->listings().forget_all_folders();
  EXPECT_EQ(spawn_wait(*dos, "CAT", {"CAT"}, {"INPUT.TXT", "C:\\OUT.TXT", false}), 0);
  EXPECT_EQ(read_host_file(c("OUT.TXT")), "from input\n");
  EXPECT_EQ(spawn_wait(*dos, "CAT", {"CAT"}, {"C:\\HERE\\INPUT.TXT", "C:\\OUT.TXT", true}), 0);
  EXPECT_EQ(read_host_file(c("OUT.TXT")), "from input\nfrom input\n");
  EXPECT_EQ(spawn_wait(*dos, "CAT", {"CAT"}, {"input.txt", "c:\\out.txt", false}), 0);
  EXPECT_EQ(read_host_file(c("OUT.TXT")), "from input\n");
  const std::string seen = taken_calls();
  EXPECT_NE(seen.find("cat|" + c("here/input.txt")), std::string::npos) << seen;
  // Missing input, or an output in a missing folder: nothing starts.
  EXPECT_EQ(spawn_wait(*dos, "CAT", {"CAT"}, {"NONE.TXT", "", false}), -1);
  EXPECT_EQ(spawn_wait(*dos, "CAT", {"CAT"}, {"", "C:\\NOPE\\OUT.TXT", false}), -1);
  EXPECT_EQ(taken_calls(), "");
}

TEST_F(program_test, folders_are_read_anew_after_a_program) {
  fake(c("here/MAKER.COM"), "maker", "echo x > '" + c("here/made.txt") + "'\n");
  dos->listings().forget_all_folders();
  EXPECT_FALSE(file_exists(*dos, "MADE.TXT"));
  EXPECT_EQ(spawn_wait(*dos, "MAKER", {"MAKER"}), 0);
  EXPECT_TRUE(file_exists(*dos, "MADE.TXT"));
}

TEST_F(program_test, run_command_uses_comspec_then_command_com) {
  fake(c("SHELL.COM"), "comspec");
  fake(tools + "/COMMAND.COM", "command");
  dos->listings().forget_all_folders();
  dos->programs().set_comspec("C:\\SHELL.COM");
  EXPECT_EQ(run_command(*dos, "SORT < A > B"), 0);
  EXPECT_EQ(taken_calls(), "comspec|/c|SORT < A > B|/dev/null\n");
  dos->programs().set_comspec("C:\\MISSING.COM");
  EXPECT_EQ(run_command(*dos, "cls"), 0);
  EXPECT_EQ(taken_calls(), "command|/c|cls|/dev/null\n");
  dos->programs().set_comspec("");
  EXPECT_EQ(run_command(*dos, "dir"), 0);
  EXPECT_EQ(taken_calls(), "command|/c|dir|/dev/null\n");
  std::remove((tools + "/COMMAND.COM").c_str());
  dos->listings().forget_all_folders();
  EXPECT_EQ(run_command(*dos, "dir"), -1);
}

TEST_F(program_test, search_path_names_a_file_that_exists) {
  write_host_file(c("here/SORT.EXE"), "x");
  write_host_file(c("bin/PKUNZIP.EXE"), "x");
  write_host_file(tools + "/PKXARC.EXE", "x");
  dos->listings().forget_all_folders();
  dos->programs().set_search_list("C:\\NONE;C:\\BIN");
  std::string found;
  search_path(*dos, "SORT.EXE", "PATH", found);
  EXPECT_EQ(found, "C:\\here\\SORT.EXE");  // host names as they are
  search_path(*dos, "PKUNZIP.EXE", "PATH", found);
  EXPECT_EQ(found, "C:\\BIN\\PKUNZIP.EXE");
  search_path(*dos, "PKXARC.EXE", "PATH", found);
  EXPECT_FALSE(found.empty());
  search_path(*dos, "NONE.EXE", "PATH", found);
  EXPECT_EQ(found, "");
}

}  // namespace
}  // namespace krondell
