// The DOS personality on a Windows host: drive letters that are themselves,
// a drive map of Windows paths, the host's short names taken as input, the
// companion programs found before PATH (and cmd.exe passed over), and
// arguments outside the ANSI code page reaching the programs started.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dos_paths.h"
#include "dos_system.h"
#include "program.h"
#include "support/host_files.h"
#include "support/scoped_environment.h"
#include "support/short_name.h"
#include "support/temp_folder.h"

namespace krondell {
namespace {

namespace fs = std::filesystem;

using test::host_exists;
using test::read_host_file;
using test::write_host_file;

// The tools' folder as a Windows path: the build gives a host path from
// the root, which Windows reads on the current folder's drive.
std::string tools_folder() { return fs::absolute(fs::path(KRONDELL_DOS_TOOLS)).make_preferred().string(); }

char upper(char ch) { return ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch; }

// A board folder as C:, the real companion tools, and a decoy folder on
// PATH holding the fake tool under the names of companion programs.
struct windows_board {
  test::temp_folder folder{"krondell-win"};
  std::string root = folder.path().string();
  std::string calls = root + "\\CALLS.TXT";
  std::unique_ptr<dos_system> dos;

  explicit windows_board(std::vector<std::string> decoys = {}, std::string comspec = {}) {
    test::make_host_folders(root + "\\DECOY");
    for (const std::string& name : decoys) fs::copy_file(KRONDELL_FAKE_TOOL, root + "\\DECOY\\" + name);
    dos_settings settings;
    settings.drives = parse_drive_map("C=" + root);
    settings.tools_folder = tools_folder();
    settings.path = "C:\\DECOY";
    settings.comspec = std::move(comspec);
    // COMMAND.COM, started by the run, sees the same drive and PATH.
    settings.environment = {"SYSTEMROOT=C:\\windows", "PATH=C:\\DECOY", "KRONDELL_DRIVES=C=" + root,
                            "FAKE_TOOL_LOG=" + calls};
    dos = std::make_unique<dos_system>(std::move(settings));
  }
  std::string recorded() const { return host_exists(calls) ? read_host_file(calls) : std::string(); }
};

TEST(WindowsDrives, EachDriveLetterIsItselfWhenNoneIsMapped) {
  test::scoped_environment environment;
  environment.unset("KRONDELL_DRIVES");
  const dos_settings settings = dos_settings_from_environment();
  ASSERT_EQ(settings.drives['C' - 'A'], "C:\\");
  for (int i = 0; i < 26; ++i) {
    const std::string& root = settings.drives[i];
    if (!root.empty()) {
      EXPECT_EQ(root, std::string(1, static_cast<char>('A' + i)) + ":\\");
    }
  }

  test::temp_folder folder{"krondell-win"};
  const std::string file = folder.path().string() + "\\Long Name.txt";
  write_host_file(file, "here");
  const char drive = upper(file[0]);
  ASSERT_FALSE(settings.drives[drive - 'A'].empty()) << file;
  dos_system dos(dos_settings_from_environment());
  // The host path is its own DOS path, in either case.
  EXPECT_TRUE(file_exists(dos, file));
  std::string lower = file;
  for (char& ch : lower) ch = ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
  std::string host_path;
  ASSERT_TRUE(dos_to_host_path(dos, lower, host_path));
  EXPECT_EQ(host_path.substr(3), file.substr(3));  // the case the host gave, below the drive's root
  std::string dos_path;
  ASSERT_TRUE(host_to_dos_path(dos, file, dos_path));
  EXPECT_EQ(dos_path, file);
  // The current drive is the one the current folder is on.
  EXPECT_EQ(dos.drives().current_drive(), upper(fs::current_path().string()[0]));
}

TEST(WindowsDrives, TheMapTakesWindowsPaths) {
  struct map_case {
    const char* text;
    char letter;
    const char* root;  // empty: not mapped
  };
  const map_case cases[] = {
      {"C=C:\\wwiv;D=\\\\server\\share", 'C', "C:\\wwiv"},
      {"C=C:\\wwiv;D=\\\\server\\share", 'D', "\\\\server\\share"},
      {"C=C:\\wwiv;D=\\\\server\\share", 'E', ""},  // only the letters given
      {"D=\\\\server\\share\\files\\", 'D', "\\\\server\\share\\files"},
      {"e=C:\\", 'E', "C:\\"},
      {"F=C:/wwiv/gfiles/", 'F', "C:/wwiv/gfiles"},
      {"G=C:;H=C:\\bbs", 'G', ""},  // C: alone is that drive's current folder
      {"G=wwiv;H=C:\\bbs", 'G', ""},
  };
  for (const map_case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_drive_map(c.text)[c.letter - 'A'], c.root) << c.letter;
  }

  test::temp_folder folder{"krondell-win"};
  write_host_file(folder.path().string() + "\\files\\UPLOAD.ZIP", "zip");
  dos_settings settings;
  settings.drives = parse_drive_map("D=" + folder.path().string() + "\\files\\;E=" + folder.path().string());
  dos_system dos(std::move(settings));
  EXPECT_TRUE(file_exists(dos, "D:\\UPLOAD.ZIP"));
  EXPECT_TRUE(file_exists(dos, "E:\\FILES\\UPLOAD.ZIP"));
  EXPECT_FALSE(file_exists(dos, "C:\\UPLOAD.ZIP"));  // C: is not mapped now
  std::string dos_path;
  ASSERT_TRUE(host_to_dos_path(dos, folder.path().string() + "\\files\\UPLOAD.ZIP", dos_path));
  EXPECT_EQ(dos_path, "D:\\UPLOAD.ZIP");  // the deepest drive holding it
}

TEST(WindowsShortNames, TheHostsShortNamesAreTakenAsInputAndNeverShown) {
  windows_board board;
  const std::string file = board.root + "\\Program Files Long\\Read Me First.txt";
  write_host_file(file, "text");
  const std::string short_folder = test::host_short_name(board.root + "\\Program Files Long");
  const std::string short_file = test::host_short_name(file);
  if (short_folder.empty() || short_file.empty()) GTEST_SKIP() << "the volume gives no short names";
  const std::string typed = "C:\\" + short_folder + "\\" + short_file;
  SCOPED_TRACE(typed);
  EXPECT_TRUE(file_exists(*board.dos, typed));
  std::string host_path;
  ASSERT_TRUE(dos_to_host_path(*board.dos, typed, host_path));
  EXPECT_EQ(host_path, file);
  // What is shown is the program's own alias, whichever name was typed.
  std::string shown;
  std::string shown_long;
  ASSERT_TRUE(short_dos_path(*board.dos, typed, shown));
  ASSERT_TRUE(short_dos_path(*board.dos, "C:\\Program Files Long\\Read Me First.txt", shown_long));
  EXPECT_EQ(shown, shown_long);
  EXPECT_NE(shown, typed);
  std::vector<std::string> names;
  ASSERT_TRUE(folder_dos_names(*board.dos, "C:\\" + short_folder, names));
  ASSERT_EQ(names.size(), 1u);
  EXPECT_NE(names[0], short_file);
  // Once the file is gone its short name names nothing.
  fs::remove(file);
  board.dos->listings().forget_all_folders();
  EXPECT_FALSE(file_exists(*board.dos, typed));
}

TEST(WindowsToolSearch, CompanionProgramsComeBeforePath) {
  windows_board board({"SORT.EXE", "PKZIP.EXE"});
  write_host_file(board.root + "\\IN.TXT", "b\r\na\r\n");
  EXPECT_EQ(spawn_wait(*board.dos, "SORT.EXE", {"SORT.EXE"}, {"C:\\IN.TXT", "C:\\OUT.TXT", false}), 0);
  EXPECT_EQ(read_host_file(board.root + "\\OUT.TXT"), "a\r\nb\r\n");  // the companion sorted it
  EXPECT_EQ(board.recorded(), "");                                    // the decoy never ran

  std::string found;
  search_path(*board.dos, "SORT.EXE", "PATH", found);
  EXPECT_EQ(found, tools_folder() + "\\SORT.EXE");
  // A program the tools' folder lacks is still found along PATH.
  search_path(*board.dos, "PKZIP.EXE", "PATH", found);
  EXPECT_EQ(found, "C:\\DECOY\\PKZIP.EXE");
}

TEST(WindowsToolSearch, AComspecNamingCmdIsPassedOverForCommandCom) {
  struct comspec_case {
    const char* comspec;
    bool used;
  };
  const comspec_case cases[] = {
      {"C:\\DECOY\\CMD.EXE", false},
      {"c:\\decoy\\cmd.exe", false},
      {"C:\\DECOY\\COMMAND.COM", true},  // an interpreter of DOS lines is still the one COMSPEC names
  };
  for (const comspec_case& c : cases) {
    SCOPED_TRACE(c.comspec);
    windows_board board({"CMD.EXE", "COMMAND.COM", "SORT.EXE"}, c.comspec);
    test::scoped_environment environment;
    environment.chdir(board.root);
    write_host_file(board.root + "\\IN.TXT", "b\r\na\r\n");
    // Relative names: the interpreter resolves them from the current folder.
    run_command(*board.dos, "SORT < IN.TXT > OUT.TXT");
    if (c.used) {
      EXPECT_EQ(board.recorded(), "/c|SORT < IN.TXT > OUT.TXT|\n");
      EXPECT_FALSE(host_exists(board.root + "\\OUT.TXT"));
    } else {
      // The companion COMMAND.COM ran the line, with the companion SORT.EXE.
      EXPECT_EQ(board.recorded(), "");
      EXPECT_EQ(read_host_file(board.root + "\\OUT.TXT"), "a\r\nb\r\n");
    }
  }
}

TEST(WindowsArguments, NamesOutsideTheAnsiCodePageReachTheProgramIntact) {
  windows_board board;
  fs::copy_file(KRONDELL_FAKE_TOOL, board.root + "\\TOOL.EXE");
  const std::vector<std::string> words = {"na\xC3\xAFve \xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB.zip",     // naïve файл.zip
                                          "C:\\\xE6\x97\xA5\xE6\x9C\xAC\\\xCE\xA9.ARC",             // C:\日本\Ω.ARC
                                          "say \"\xE2\x95\x94\" \\", "\xF0\x9F\x93\xA6"};            // ╔, 📦
  std::vector<std::string> arguments = {"C:\\TOOL.EXE"};
  arguments.insert(arguments.end(), words.begin(), words.end());
  EXPECT_EQ(spawn_wait(*board.dos, "C:\\TOOL.EXE", arguments), 0);
  std::string expected;
  for (const std::string& word : words) expected += word + "|";
  EXPECT_EQ(board.recorded(), expected + "\n");

  // Through the companion COMMAND.COM too, which starts the program itself.
  test::scoped_environment environment;
  environment.chdir(board.root);
  write_host_file(board.calls, "");
  run_command(*board.dos, "TOOL.EXE \xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB.ZIP \xCE\xA9");
  EXPECT_EQ(board.recorded(), "\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB.ZIP|\xCE\xA9|\n");
}

}  // namespace
}  // namespace krondell
