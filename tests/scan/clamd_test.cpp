// The clamd back end against a clamd of the test's own: local socket
// (files passed by descriptor) and loopback TCP (files streamed with INSTREAM).
#include "scan_core.h"

#include "incomplete_unpack.h"
#include "regular_file.h"
#include "scan_test_support.h"
#include "support/run_program.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>


namespace krondell {
namespace {

namespace fs = std::filesystem;
using namespace test;

// Runs the scanner against a real clamd that the tests start with a configuration of their own,
// through scan_target, a scan_backend or the separate SCAN.EXE. The clamd_scan fixture shares one
// daemon among its tests and skips them where clamd is not installed; the encryption probe starts
// a daemon for each setting, and the unreachable test needs none. A typical test fills UP in a
// temp folder, scans it by way of the socket path and the TCP address, then looks for text in the
// report and the summary. The report lies beside UP, not in it, so it is never part of what is
// scanned.
constexpr std::size_t max_file_size = 1024 * 1024;   // clamd MaxFileSize
// Twice max_file_size, so the two limits can be met separately. BIG.BIN, at 1048576 + 4096 =
// 1052672 bytes, still fits in a stream and trips only the file limit, while HUGE.BIN, at 2097152
// + 4096 = 2101248 bytes, does not fit.
constexpr std::size_t stream_max = 2 * 1024 * 1024;  // clamd StreamMaxLength

// Binds to port 0 so that the kernel picks an unused port, then reads the number back with
// getsockname. The socket is closed before the return, so the port is unused but not reserved:
// bind it soon. Gives -1 when either call fails.
int free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0;
  ::close(fd);
  return bound ? ntohs(address.sin_port) : -1;
}

// True only when something is listening: a socket file without a listener behind it refuses the
// connection. The probe hangs up at once and sends no command.
bool accepts_local(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

// The TCP twin of accepts_local; port is in host byte order and is converted here.
bool accepts_tcp(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

// Sets the pace of both polling loops in test_clamd: 1500 rounds of 20 ms make the 30 s they
// allow.
void short_pause() {
  const timespec pause{0, 20 * 1000 * 1000};
  ::nanosleep(&pause, nullptr);
}

// A clamd in its own temp folder; the clamd.conf below is the one a board
// should mirror: AlertEncrypted and AlertExceedsMax on (AlertEncrypted
// off when asked, as a clamd left at its defaults is).
class test_clamd {
public:
  explicit test_clamd(bool alert_encrypted = true) : alert_encrypted_(alert_encrypted) {}

  // Writes the configuration, launches clamd and returns true once both of its listeners accept.
  // On false, why holds the reason; after a timeout the process may still be running, and the
  // destructor ends it.
  bool start(std::string& why) {
    port_ = free_loopback_port();
    if (port_ < 0) {
      why = "no free loopback port";
      return false;
    }
    // Both folders are named in the configuration and have to exist before clamd starts; db also
    // has to be there before the signature file is copied into it.
    fs::create_directories(folder_.path() / "db");
    fs::create_directories(folder_.path() / "tmp");
    fs::copy_file(demo_signatures(), folder_.path() / "db/krondell-demo.ndb");
    // Foreground keeps clamd in the process that was launched, so pid_ is the daemon itself and
    // not a parent that has already exited. One daemon listens on both transports, which lets each
    // test compare them under the same limits.
    const fs::path conf = folder_.write(
        "clamd.conf",
        "LocalSocket " + socket_path() + "\n" +
            "TCPSocket " + std::to_string(port_) + "\n" +
            "TCPAddr 127.0.0.1\n"
            "DatabaseDirectory " + (folder_.path() / "db").string() + "\n" +
            "TemporaryDirectory " + (folder_.path() / "tmp").string() + "\n" +
            "PidFile " + (folder_.path() / "clamd.pid").string() + "\n" +
            "LogFile " + log_path() + "\n" +
            "Foreground yes\n"
            "AlertEncrypted " + (alert_encrypted_ ? "yes" : "no") + "\n" +
            "AlertExceedsMax yes\n"
            "MaxFileSize " + std::to_string(max_file_size) + "\n" +
            "StreamMaxLength " + std::to_string(stream_max) + "\n");
    // No User line: clamd then stays the user that started it (root in CI),
    // which can read the test's files.
    program_call call;
    call.program = KRONDELL_CLAMD_PROGRAM;
    call.arguments = {"-c", conf.string()};
    // wait_ready quotes this file when clamd exits early, since a configuration error can come
    // before the log file is opened.
    call.out = output_to::replace((folder_.path() / "clamd.out").string());
    call.err = output_to::standard_output();
    pid_ = start_program(call);
    // Any negative result is stored as -1, the value that tells stop there is no process to end.
    if (pid_ < 0) {
      pid_ = -1;
      why = "clamd could not be started";
      return false;
    }
    return wait_ready(why);
  }

  // The destructor body runs before the members are destroyed, so clamd has ended before folder_,
  // which holds its database, log and socket, goes away.
  ~test_clamd() { stop(); }

  std::string socket_path() const { return (folder_.path() / "clamd.sock").string(); }
  std::string tcp_address() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string log_path() const { return (folder_.path() / "clamd.log").string(); }

private:
  // Polls until clamd accepts on both addresses, exits or runs out of time. Loading the database
  // takes a while, so a started process is not yet a usable one.
  bool wait_ready(std::string& why) {
    for (int poll = 0; poll < 1500; ++poll) {  // about 30 s at most
      int status = 0;
      // With WNOHANG the call returns 0 while clamd runs and its pid once it has exited, so a bad
      // configuration is reported at once and not after the full 30 s.
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        // The child has been reaped and its number may be given to another process, so stop must
        // not signal it any more.
        pid_ = -1;
        why = "clamd exited early:\n" + read_host_file(folder_.path() / "clamd.out") +
              read_host_file(log_path());
        return false;
      }
      // Both listeners have to answer, because the tests use the two addresses in turn without
      // waiting again.
      if (accepts_local(socket_path()) && accepts_tcp(port_)) {
        return true;
      }
      short_pause();
    }
    // pid_ stays set here, so that stop still ends the process that never became ready.
    why = "clamd did not start listening:\n" + read_host_file(log_path());
    return false;
  }

  // Asks with SIGTERM first and polls for the exit; only a clamd still there after about 30 s is
  // killed. Each way out reaps the child or finds that there is none to reap, and leaves pid_ at
  // -1, so a second call does nothing.
  void stop() {
    if (pid_ <= 0) {
      return;
    }
    ::kill(pid_, SIGTERM);
    int status = 0;
    for (int poll = 0; poll < 1500; ++poll) {  // about 30 s, then no more waiting
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      // A result of 0 means still running. An error other than EINTR, such as ECHILD, means there
      // is no child left to wait for, and polling on would only use up the 30 s.
      if (done == pid_ || (done < 0 && errno != EINTR)) {
        pid_ = -1;
        return;
      }
      short_pause();
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  bool alert_encrypted_ = true;
  temp_folder folder_;
  int port_ = -1;
  // Positive only from a successful launch until the process has been reaped.
  pid_t pid_ = -1;
};

// Starts clamd once for the whole suite, as loading it for each test would be slow. A missing
// program and a failed start are kept apart: the first skips each test, the second fails each test
// with the reason.
class clamd_scan : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    if (!fs::exists(KRONDELL_CLAMD_PROGRAM)) {
      return;
    }
    clamd_ = std::make_unique<test_clamd>();
    if (!clamd_->start(start_error_)) {
      // A null clamd_ is how SetUp learns that the start failed. The reset also stops a process
      // that came up but never listened.
      clamd_.reset();
    }
  }
  // Stops the daemon at the end of the suite and does not leave it to the destruction of statics
  // at program exit.
  static void TearDownTestSuite() { clamd_.reset(); }

  void SetUp() override {
    if (!fs::exists(KRONDELL_CLAMD_PROGRAM)) {
      GTEST_SKIP() << "clamd not installed at " << KRONDELL_CLAMD_PROGRAM;
    }
    // A fatal failure in SetUp keeps the test body from running, and the bodies use clamd_ without
    // checking it.
    ASSERT_TRUE(clamd_) << start_error_;
  }

  static std::unique_ptr<test_clamd> clamd_;
  static std::string start_error_;
};

std::unique_ptr<test_clamd> clamd_scan::clamd_;
std::string clamd_scan::start_error_;

// One file to scan: file is its name below UP, expected the exit code of the scan, and report_has
// a piece of text that must appear in the report.
struct clamd_case {
  const char* name;
  std::string file;
  std::string content;
  int expected;
  std::string report_has;
};

// Cases that must come out the same over both transports. The expected signature names stop short
// of the .UNOFFICIAL that ClamAV adds to names from databases other than its own.
std::vector<clamd_case> shared_cases() {
  return {
      {"clean", "README.TXT", "plain text", scan_exit_clean, "CLEAN"},
      {"EICAR", "TEST.COM", eicar(), scan_exit_found, "TEST.COM: Krondell.Test.EICAR"},
      {"EICAR in a ZIP in a ZIP", "OUTER.ZIP",
       make_zip({{"INNER.ZIP", make_zip({{"TEST.COM", eicar()}})}}), scan_exit_found,
       "OUTER.ZIP: Krondell.Test.EICAR"},
      {"encrypted ZIP", "LOCKED.ZIP", make_encrypted_zip({{"A.TXT", "harmless"}}, "secret"),
       scan_exit_found, "LOCKED.ZIP: Heuristics.Encrypted.Zip"},
      {"evidence file", "_INCMPL.000",
       format_incomplete_unpack("GAME.ARC", "SETUP.EXE", "encrypted entry"), scan_exit_found,
       "archive GAME.ARC, member SETUP.EXE, reason encrypted entry"},
      {"past MaxFileSize", "BIG.BIN", std::string(max_file_size + 4096, 'x'), scan_exit_found,
       "BIG.BIN: Heuristics.Limits.Exceeded"},
  };
}

// Scans each case in a fresh folder, so no file or report line is left over from the one before.
// The check of the Engine line shows that the verdict came from the clamd at this address and not
// from another engine.
void run_cases(const std::string& address, const std::vector<clamd_case>& cases) {
  for (const clamd_case& c : cases) {
    SCOPED_TRACE(c.name);
    const temp_folder temp;
    temp.write("UP/" + c.file, c.content);
    scan_settings settings;
    settings.clamd = address;
    std::string summary;
    const fs::path report = temp.path() / "SCAN.LOG";
    EXPECT_EQ(scan_target(settings, (temp.path() / "UP").string(), report.string(), summary),
              c.expected);
    const std::string text = read_host_file(report);
    EXPECT_NE(text.find(c.report_has), std::string::npos) << text;
    EXPECT_NE(text.find("Engine: clamd at " + address), std::string::npos) << text;
  }
}

TEST_F(clamd_scan, local_socket_passes_descriptors) { run_cases(clamd_->socket_path(), shared_cases()); }

TEST_F(clamd_scan, tcp_streams_files) {
  // The added case belongs to TCP alone: on the local socket the file goes as a descriptor, not as
  // a stream, so StreamMaxLength does not apply.
  std::vector<clamd_case> cases = shared_cases();
  // Past StreamMaxLength clamd refuses the stream: a failure, never clean.
  cases.push_back({"past StreamMaxLength", "HUGE.BIN", std::string(stream_max + 4096, 'y'),
                   scan_exit_failed, "ERROR "});
  run_cases(clamd_->tcp_address(), cases);
}

// The signature path names nothing that exists, so a finding cannot have come from an in-process
// scan. Exit code 1 stands for a finding.
TEST_F(clamd_scan, scan_exe_uses_clamd_from_the_environment) {
  const temp_folder temp;
  temp.write("UP/TEST.COM", eicar());
  const std::string up = (temp.path() / "UP").string();
  const std::string report = (temp.path() / "SCAN.LOG").string();
  for (const std::string& address : {clamd_->socket_path(), clamd_->tcp_address()}) {
    SCOPED_TRACE(address);
    EXPECT_EQ(exit_code_of(KRONDELL_SCAN_EXE, {up, "/REPORT", report},
                           {{"KRONDELL_CLAMD", address}, {"KRONDELL_SIGNATURES", "/nonexistent"}}),
              1);
  }
  // Both runs append to the same report, which gives one finding for each address.
  EXPECT_EQ(count_of(read_host_file(report), "Krondell.Test.EICAR"), 2u);
}

// On a local socket each file goes as its open descriptor: clamd scans the
// file that was opened, whatever its path names by then (and Debian's
// clamd, running as user clamav, could not open a scratch path at all).
TEST_F(clamd_scan, local_socket_scans_the_open_file_not_its_path) {
  const struct {
    const char* name;
    std::string opened;
    std::string at_the_path_after;
    file_verdict::kind expected;
  } cases[] = {
      {"infected file opened, clean one put in its place", eicar(), "clean now", file_verdict::kind::found},
      {"clean file opened, infected one put in its place", "clean", eicar(), file_verdict::kind::clean},
  };
  // One started back end serves both cases, so the second also shows that it can be used again
  // after a verdict.
  const std::unique_ptr<scan_backend> backend = make_clamd_backend(clamd_->socket_path());
  std::string message;
  ASSERT_TRUE(backend->start(message)) << message;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const temp_folder temp;
    const fs::path path = temp.write("TEST.COM", c.opened);
    regular_open outcome = regular_open::ok;
    // The descriptor is taken before the swap and stays bound to this file, even once its name is
    // gone.
    const file_stream file = open_regular_for_reading(path.string(), outcome);
    ASSERT_TRUE(file);
    // Removing first makes the next write create a new file. Writing over the old one would change
    // the very content the open descriptor reads, and the two cases would no longer tell
    // descriptor from path.
    fs::remove(path);
    temp.write("TEST.COM", c.at_the_path_after);
    const file_verdict verdict = backend->scan_open_file(file.get(), path.string());
    EXPECT_EQ(verdict.result, c.expected) << verdict.detail;
  }
  EXPECT_NE(backend->describe().find("files passed by descriptor"), std::string::npos) << backend->describe();
}

// A scan of many files is one session with its commands pipelined: every
// verdict lands on its own file, in the report's order.
TEST_F(clamd_scan, many_files_keep_their_own_verdicts) {
  constexpr int file_count = 150;
  const temp_folder temp;
  std::string expected_found;
  for (int i = 0; i < file_count; ++i) {
    char name[16];
    // The zero-padded number makes name order equal to number order, so expected_found can be
    // built in this loop and compared with a report sorted by name.
    std::snprintf(name, sizeof name, "F%03d.COM", i);
    // Infects numbers 3, 13, 23 and so on up to 143, which makes the 15 of 150 that the summary
    // must count.
    const bool infected = i % 10 == 3;
    temp.write(std::string("UP/") + name, infected ? eicar() : "clean " + std::to_string(i));
    if (infected) expected_found += std::string("FOUND ") + (temp.path() / "UP" / name).string() + ": Krondell.Test.EICAR";
  }
  for (const std::string& address : {clamd_->socket_path(), clamd_->tcp_address()}) {
    SCOPED_TRACE(address);
    scan_settings settings;
    settings.clamd = address;
    std::string summary;
    // A socket path holds slashes and cannot be part of a file name, so its length stands in for
    // it. The two addresses need different lengths: a shared report would be appended to, and
    // found would then list both runs.
    const fs::path report = temp.path() / ("SCAN-" + std::to_string(address.size()) + ".LOG");
    EXPECT_EQ(scan_target(settings, (temp.path() / "UP").string(), report.string(), summary), scan_exit_found);
    std::string found;
    std::istringstream lines(read_host_file(report));
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("FOUND ", 0) != 0) continue;
      // Cuts the line right after the signature name, which drops the suffix and the line end, so
      // the pieces join up exactly as in expected_found.
      found += line.substr(0, line.find(".UNOFFICIAL"));
    }
    // Comparing the whole string catches a missing finding, an extra one, one on the wrong file
    // and a wrong order.
    EXPECT_EQ(found, expected_found);
    EXPECT_NE(summary.find("150 files scanned, 15 infected, 0 incomplete unpacks, 0 errors"), std::string::npos)
        << summary;
  }
}

// Neither KRONDELL_CLAMD nor KRONDELL_SIGNATURES set: the host's own clamd
// (its clamd.conf named by the test-only setting) scans.
TEST_F(clamd_scan, host_clamd_scans_when_nothing_is_named) {
  const temp_folder temp;
  temp.write("UP/TEST.COM", eicar());
  // Points at the suite's own daemon, so the test does not depend on whether the machine runs a
  // clamd service.
  const fs::path conf = temp.write("clamd.conf", "# the host's clamd\nLocalSocket " + clamd_->socket_path() +
                                                     "\nAlertEncrypted yes\nAlertExceedsMax yes\n");
  const std::string report = (temp.path() / "SCAN.LOG").string();
  EXPECT_EQ(exit_code_of(KRONDELL_SCAN_EXE, {(temp.path() / "UP").string(), "/REPORT", report},
                         {{"KRONDELL_CLAMD", ""}, {"KRONDELL_SIGNATURES", ""}, {"KRONDELL_TEST_CLAMD_CONF", conf.string()}}),
            1);
  const std::string text = read_host_file(report);
  // The bracket after the path makes sure the address ends there and is followed by the engine's
  // details.
  EXPECT_NE(text.find("Engine: clamd at " + clamd_->socket_path() + " ("), std::string::npos) << text;
  EXPECT_NE(text.find("TEST.COM: Krondell.Test.EICAR"), std::string::npos) << text;
}

// What the loader loaded for one run of SCAN.EXE (glibc's LD_DEBUG=files,
// which names every library, those opened while it runs too); empty where
// the loader writes nothing.
std::string libraries_loaded_by_scan(const temp_folder& temp, std::map<std::string, std::string> environment,
                                     int& exit_code) {
  // The loader adds a dot and the process id to this name, so a run leaves files such as
  // loader.1234 beside UP.
  const fs::path log_base = temp.path() / "loader";
  environment["LD_DEBUG"] = "files";
  environment["LD_DEBUG_OUTPUT"] = log_base.string();
  exit_code = exit_code_of(KRONDELL_SCAN_EXE,
                           {(temp.path() / "UP").string(), "/REPORT", (temp.path() / "SCAN.LOG").string()},
                           environment);
  std::string loaded;
  for (const fs::directory_entry& entry : fs::directory_iterator(temp.path())) {
    if (entry.path().filename().string().rfind("loader.", 0) == 0) {
      loaded += read_host_file(entry.path());
      // Removed once read, because the caller uses the same folder for each of its cases and would
      // otherwise find the libraries of an earlier run.
      fs::remove(entry.path());
    }
  }
  return loaded;
}

// A scan through clamd, named or the host's own, never loads libclamav
// (nor the libraries it pulls in): each start of SCAN.EXE in a backlog
// costs the loader only what the client needs. In-process it is loaded.
TEST_F(clamd_scan, libclamav_is_loaded_only_to_scan_in_process) {
  const temp_folder temp;
  temp.write("UP/TEST.COM", eicar());
  const std::string conf =
      temp.write("clamd.conf", "LocalSocket " + clamd_->socket_path() + "\nAlertEncrypted yes\nAlertExceedsMax yes\n")
          .string();
  // The first three cases reach clamd in different ways; the last is the counterpart that shows
  // libclamav does turn up in the log when it is used.
  const struct {
    const char* name;
    std::map<std::string, std::string> environment;
    bool loads_libclamav;
  } cases[] = {
      {"named clamd, local socket", {{"KRONDELL_CLAMD", clamd_->socket_path()}, {"KRONDELL_SIGNATURES", ""}}, false},
      {"named clamd, TCP", {{"KRONDELL_CLAMD", clamd_->tcp_address()}, {"KRONDELL_SIGNATURES", ""}}, false},
      {"the host's clamd",
       {{"KRONDELL_CLAMD", ""}, {"KRONDELL_SIGNATURES", ""}, {"KRONDELL_TEST_CLAMD_CONF", conf}},
       false},
      {"in-process", {{"KRONDELL_CLAMD", ""}, {"KRONDELL_SIGNATURES", demo_signatures()}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int exit_code = -1;
    const std::string loaded = libraries_loaded_by_scan(temp, c.environment, exit_code);
    EXPECT_EQ(exit_code, 1);
    if (loaded.empty()) GTEST_SKIP() << "this loader does not say what it loads (LD_DEBUG)";
    // A library that SCAN.EXE needs in any case: finding it shows that the log really lists
    // libraries, so the absence of libclamav means something.
    EXPECT_NE(loaded.find("libstdc++"), std::string::npos) << loaded;
    EXPECT_EQ(loaded.find("libclamav") != std::string::npos, c.loads_libclamav) << loaded;
  }
  // The four runs append to one report, and each must have found the same file, whichever engine
  // it used.
  EXPECT_EQ(count_of(read_host_file(temp.path() / "SCAN.LOG"), "TEST.COM: Krondell.Test.EICAR"), 4u);
}

// Each scan asks clamd at its start whether it alerts on encrypted files:
// a clamd without AlertEncrypted has the report, its Engine line and the
// summary on screen say so and name the setting; one with it, nothing.
// Either way the scan's verdict is clamd's own, and our evidence of an
// encrypted member still counts.
TEST(clamd_encryption_probe, a_clamd_without_alert_encrypted_is_named_with_the_setting) {
  // Not part of the clamd_scan fixture, since it needs a daemon for each value of AlertEncrypted,
  // so it makes the check for the program itself.
  if (!fs::exists(KRONDELL_CLAMD_PROGRAM)) GTEST_SKIP() << "clamd not installed at " << KRONDELL_CLAMD_PROGRAM;
  const std::string warning = "clamd does not alert on encrypted files: set AlertEncrypted yes in its clamd.conf";
  for (const bool alerts : {false, true}) {
    SCOPED_TRACE(alerts ? "AlertEncrypted yes" : "AlertEncrypted no");
    test_clamd clamd(alerts);
    std::string why;
    ASSERT_TRUE(clamd.start(why)) << why;
    const temp_folder temp;
    temp.write("UP/README.TXT", "plain text");
    // This evidence file makes the scan end as found under both settings, although the other file
    // is harmless.
    temp.write("UP/_INCMPL.000", format_incomplete_unpack("GAME.ZIP", "SECRET.COM", "encrypted"));
    for (const std::string& address : {clamd.socket_path(), clamd.tcp_address()}) {
      SCOPED_TRACE(address);
      scan_settings settings;
      settings.clamd = address;
      std::string summary;
      const fs::path report = temp.path() / ("SCAN-" + std::to_string(address.size()) + ".LOG");
      EXPECT_EQ(scan_target(settings, (temp.path() / "UP").string(), report.string(), summary), scan_exit_found);
      const std::string text = read_host_file(report);
      EXPECT_NE(text.find("INCOMPLETE UNPACK"), std::string::npos) << text;
      if (alerts) {
        EXPECT_EQ(text.find("Engine warning"), std::string::npos) << text;
        EXPECT_EQ(text.find("no alert on encrypted files"), std::string::npos) << text;
        EXPECT_EQ(summary.find("AlertEncrypted"), std::string::npos) << summary;
      } else {
        // One search across the line break checks that the remark ends the Engine line and that
        // the warning comes directly below it.
        EXPECT_NE(text.find("; no alert on encrypted files\r\nEngine warning: " + warning + "\r\n"), std::string::npos)
            << text;
        EXPECT_NE(summary.find("\nSCAN: " + warning), std::string::npos) << summary;
      }
    }
  }
}

TEST(clamd_unreachable, is_a_failure_never_clean) {
  const temp_folder temp;
  temp.write("UP/A.TXT", "text");
  // Three ways to have no clamd: a socket path that does not exist, a port that was just found
  // unused, and a text that is neither a path nor an address with a port.
  const std::string addresses[] = {
      (temp.path() / "no-clamd.sock").string(),
      "127.0.0.1:" + std::to_string(free_loopback_port()),
      "no-port-given",
  };
  for (const std::string& address : addresses) {
    SCOPED_TRACE(address);
    scan_settings settings;
    settings.clamd = address;
    std::string summary;
    const fs::path report = temp.path() / "SCAN.LOG";
    // The only file is harmless, so a scanner that passed over the lost connection would come out
    // clean here.
    EXPECT_EQ(scan_target(settings, (temp.path() / "UP").string(), report.string(), summary),
              scan_exit_failed);
    EXPECT_NE(summary.find("FAILED"), std::string::npos) << summary;
  }
}

}  // namespace
}  // namespace krondell
