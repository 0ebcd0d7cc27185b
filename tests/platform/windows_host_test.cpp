// The Windows host where it differs from POSIX: device names, binary
// standard handles and files, whole-file replacement, the folder lock and
// a program run with a time limit (its own job).
#include <algorithm>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "dos_system.h"
#include "host.h"
#include "host_program.h"
#include "new_file.h"
#include "program.h"
#include "run_lock.h"
#include "support/host_files.h"
#include "support/scoped_environment.h"
#include "support/temp_folder.h"
#include "text_file.h"

namespace krondell {
namespace {

using test::host_exists;
using test::host_names;
using test::read_host_file;
using test::write_host_file;

// A dos_system whose C: is a fresh temporary folder.
struct windows_drive {
  test::temp_folder folder{"krondell-win"};
  std::string root = folder.path().string();
  std::unique_ptr<dos_system> dos;
  windows_drive() {
    dos_settings settings;
    settings.drives = parse_drive_map("C=" + root);
    settings.tools_folder = KRONDELL_DOS_TOOLS;
    settings.environment = {"SYSTEMROOT=C:\\windows"};
    dos = std::make_unique<dos_system>(std::move(settings));
  }
};

TEST(WindowsLimitedRun, OneInTimeGivesItsStatusAndOnePastItsLimitIsEnded) {
  test::temp_folder folder("krondell-limited");
  const std::string out = (folder.path() / "OUT.TXT").string();
  const std::string pid_file = (folder.path() / "PID.TXT").string();
  const std::vector<std::string> arguments = {KRONDELL_FAKE_TOOL};
  test::scoped_environment environment;
  environment.set("FAKE_TOOL_EXIT", "3");
  const limited_end in_time = run_host_program_limited(KRONDELL_FAKE_TOOL, arguments, out, 30000);
  EXPECT_EQ(in_time.how, limited_end::way::exited);
  EXPECT_EQ(in_time.status, 3);
  environment.set("FAKE_TOOL_HANG", pid_file);
  const limited_end hung = run_host_program_limited(KRONDELL_FAKE_TOOL, arguments, out, 3000);
  EXPECT_EQ(hung.how, limited_end::way::timed_out);
  const long long id = std::atoll(read_host_file(pid_file).c_str());
  ASSERT_GT(id, 0);
  EXPECT_FALSE(host::process_start(id).has_value());
}

TEST(WindowsDeviceNames, NeverNamesOfFilesMadeOrOpened) {
  windows_drive drive;
  // CreateFileW opens the device for each of these, in any folder and with
  // any extension: a member named NUL.COM would vanish into the null device.
  for (const char* name : {"NUL", "NUL.COM", "nul.txt", "CON", "con.zip", "AUX.EXE", "PRN", "COM1", "com9.arc",
                           "LPT1", "LPT9.DOC", "CLOCK$", "NUL.TAR.GZ", "CONIN$", "CONOUT$"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(new_file::create_in(*drive.dos, drive.root, name), nullptr);
    EXPECT_EQ(text_file::open(*drive.dos, std::string("C:\\") + name, "w"), nullptr);
    EXPECT_EQ(text_file::open_host(drive.root + "\\" + name, "r"), nullptr);
  }
  // Names that only start like a device are files.
  for (const char* name : {"NULL.COM", "CONSOLE.TXT", "COM10.ZIP", "LPT0.DOC", "XNUL", "AUX_.EXE"}) {
    SCOPED_TRACE(name);
    auto made = new_file::create_in(*drive.dos, drive.root, name);
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(made->write("z", 1));
    EXPECT_TRUE(made->close());
    EXPECT_EQ(read_host_file(drive.root + "\\" + name), "z");
  }
}

// Win32 takes trailing dots and spaces off a path it is handed: the host
// opens each name verbatim, so what a listing names is what is read.
TEST(WindowsNames, ATrailingDotOrSpaceNamesAFileOfItsOwn) {
  windows_drive drive;
  const std::vector<std::string> names = {"TWIN.ZIP", "TWIN.ZIP.", "TWIN.ZIP ", "TWIN.ZIP. ."};
  for (const std::string& name : names) {
    SCOPED_TRACE("[" + name + "]");
    auto made = text_file::open_host(drive.root + "\\" + name, "w");
    ASSERT_NE(made, nullptr);
    made->write(name);
    EXPECT_TRUE(made->close());
  }
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(host_names(drive.root), sorted);
  // Each read gives back its own name: four files, none opened for another.
  for (const std::string& name : names) {
    SCOPED_TRACE("[" + name + "]");
    // By an absolute path with '/' and "..", as well as as listed.
    for (const std::string& path : {drive.root + "\\" + name, drive.root + "/SUB/../" + name}) {
      auto read = text_file::open_host(path, "rb");
      ASSERT_NE(read, nullptr) << path;
      std::string back;
      for (int ch = read->read_char(); ch >= 0; ch = read->read_char()) back.push_back(static_cast<char>(ch));
      EXPECT_EQ(back, name) << path;
    }
  }
}

TEST(WindowsBinaryMode, FilesKeepEveryByte) {
  windows_drive drive;
  // Text mode would write "\n" as "\r\n" and stop reading at Ctrl-Z.
  const std::string bytes("a\nb\x1A" "c", 5);
  auto out = new_file::create(*drive.dos, "C:\\RAW.BIN");
  ASSERT_NE(out, nullptr);
  ASSERT_TRUE(out->write(bytes.data(), bytes.size()));
  ASSERT_TRUE(out->close());
  EXPECT_EQ(read_host_file(drive.root + "\\RAW.BIN"), bytes);

  auto in = text_file::open(*drive.dos, "C:\\RAW.BIN", "rb");
  ASSERT_NE(in, nullptr);
  std::string back;
  for (int ch = in->read_char(); ch >= 0; ch = in->read_char()) back.push_back(static_cast<char>(ch));
  EXPECT_EQ(back, bytes);
}

TEST(WindowsBinaryMode, SortReadsAndWritesItsStandardHandlesAsBytes) {
  windows_drive drive;
  write_host_file(drive.root + "\\IN.TXT", "b\r\na\r\n");
  const int word = spawn_wait(*drive.dos, "SORT.EXE", {"SORT.EXE"}, {"C:\\IN.TXT", "C:\\OUT.TXT", false});
  EXPECT_EQ(word, 0);
  // Not "a\r\r\nb\r\r\n", as a text-mode standard output writes it.
  EXPECT_EQ(read_host_file(drive.root + "\\OUT.TXT"), "a\r\nb\r\n");
}

TEST(WindowsReplacement, ReplacesTheWholeFileAndLeavesNoTemporary) {
  windows_drive drive;
  write_host_file(drive.root + "\\DIRS.TXT", "old text, longer than the new\r\n");
  auto replacement = file_replacement::begin(*drive.dos, "C:\\DIRS.TXT");
  ASSERT_NE(replacement, nullptr);
  replacement->write("new\n");
  EXPECT_EQ(replacement->commit(), file_replacement::outcome::replaced);
  EXPECT_EQ(read_host_file(drive.root + "\\DIRS.TXT"), "new\r\n");
  EXPECT_EQ(host_names(drive.root), std::vector<std::string>{"DIRS.TXT"});

  auto again = file_replacement::begin(*drive.dos, "C:\\DIRS.TXT");
  ASSERT_NE(again, nullptr);
  again->write("new\n");
  EXPECT_EQ(again->commit(), file_replacement::outcome::unchanged);
}

TEST(WindowsFolderLock, ASecondHolderWaitsUntilTheFirstLetsGo) {
  windows_drive drive;
  test::make_host_folders(drive.root + "\\BBS");
  auto first = folder_lock::acquire(*drive.dos, "C:\\BBS", [] {});
  ASSERT_NE(first, nullptr);
  // Set once: when the second holder starts to wait, or when it got the
  // lock (or nothing) without waiting, which fails the test.
  std::promise<bool> waited;
  bool told = false;
  // Another spelling of the folder: one canonical path, one lock.
  std::thread second([&drive, &waited, &told] {
    auto lock = folder_lock::acquire(*drive.dos, "c:\\bbs", [&waited, &told] {
      told = true;
      waited.set_value(true);
    });
    if (!told) waited.set_value(false);
    EXPECT_NE(lock, nullptr);
  });
  EXPECT_TRUE(waited.get_future().get());
  first.reset();
  second.join();
}

TEST(WindowsFolderLock, AHolderThatDiedLeavesTheLockFree) {
  windows_drive drive;
  test::make_host_folders(drive.root + "\\BBS");
  std::unique_ptr<folder_lock> abandoned;
  // The thread ends holding the lock, as a killed run would.
  std::thread holder([&drive, &abandoned] { abandoned = folder_lock::acquire(*drive.dos, "C:\\BBS", [] {}); });
  holder.join();
  ASSERT_NE(abandoned, nullptr);
  bool waited = false;
  auto next = folder_lock::acquire(*drive.dos, "C:\\BBS", [&waited] { waited = true; });
  EXPECT_NE(next, nullptr);
  EXPECT_FALSE(waited);
  next.reset();
  abandoned.reset();
}

}  // namespace
}  // namespace krondell
