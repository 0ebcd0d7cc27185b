// The clamd session against a stand-in clamd on a local socket of the
// test's own: one connection per scan, commands pipelined and answered out
// of order, each file read through the descriptor passed with it, and a
// session that clamd drops half way.
#include "scan_core.h"

#include "scan_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <thread>
#include <utility>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace krondell {
namespace {

namespace fs = std::filesystem;
using namespace test;

// Speaks as much of clamd's session protocol as the client uses. The
// verdict comes from the file read through the passed descriptor: "EVIL"
// in it is a finding. A stream (only the encrypted archive of the start
// comes as one here) is answered as by a clamd that alerts on it.
class stand_in_clamd {
public:
  stand_in_clamd(std::string path, int drop_after) : path_(std::move(path)), drop_after_(drop_after) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
    listening_ = ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 ::listen(listener_, 8) == 0;
    if (listening_) thread_ = std::thread([this] { serve(); });
  }
  ~stand_in_clamd() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }
  bool listening() const { return listening_; }
  int connections() const { return connections_; }

private:
  void serve() {
    for (;;) {
      const int connection = ::accept(listener_, nullptr, nullptr);
      if (connection < 0 || stopping_) {
        if (connection >= 0) ::close(connection);
        return;
      }
      ++connections_;
      session(connection, connections_ == 1 ? drop_after_ : -1);
      ::close(connection);
    }
  }

  // One connection: returns when the client ends the session or closes,
  // or after drop_after files without a word.
  void session(int connection, int drop_after) {
    std::string input;
    std::deque<int> descriptors;
    std::vector<std::string> held;  // replies answered in reverse once the client waits
    unsigned command_id = 0;
    int files = 0;
    bool waiting_for_carrier = false;
    bool in_stream = false;
    for (;;) {
      if (!receive(connection, input, descriptors)) break;
      for (;;) {
        if (in_stream) {
          if (input.size() < 4) break;
          std::uint32_t length = 0;
          for (int i = 0; i < 4; ++i) length = length << 8 | static_cast<unsigned char>(input[i]);
          if (input.size() < 4 + length) break;
          input.erase(0, 4 + length);
          if (length > 0) continue;
          in_stream = false;
          held.push_back(std::to_string(command_id) + ": stream: Heuristics.Encrypted.Zip FOUND");
          continue;
        }
        if (waiting_for_carrier) {
          if (input.empty()) break;
          input.erase(0, 1);
          waiting_for_carrier = false;
          if (++files == drop_after) return close_all(descriptors);
          held.push_back(std::to_string(command_id) + ": fd[9]: " + verdict_of(descriptors));
          continue;
        }
        const std::size_t end = input.find('\0');
        if (end == std::string::npos) break;
        const std::string command = input.substr(0, end);
        input.erase(0, end + 1);
        if (command == "zIDSESSION") continue;
        if (command == "zEND") return close_all(descriptors);
        ++command_id;
        if (command == "zPING") reply(connection, std::to_string(command_id) + ": PONG");
        if (command == "zVERSION") reply(connection, std::to_string(command_id) + ": ClamAV stand-in");
        if (command == "zFILDES") waiting_for_carrier = true;
        if (command == "zINSTREAM") in_stream = true;
      }
      pollfd more{connection, POLLIN, 0};
      if (::poll(&more, 1, 0) == 0) {  // the client waits: answer, the last first
        for (auto it = held.rbegin(); it != held.rend(); ++it) reply(connection, *it);
        held.clear();
      }
    }
    close_all(descriptors);
  }

  static bool receive(int connection, std::string& input, std::deque<int>& descriptors) {
    char buffer[512];
    alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))];
    iovec bytes{buffer, sizeof buffer};
    msghdr message{};
    message.msg_iov = &bytes;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t got = ::recvmsg(connection, &message, MSG_CMSG_CLOEXEC);
    if (got <= 0) return false;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
      if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
      const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (std::size_t i = 0; i < count; ++i) {
        int fd = -1;
        std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
        descriptors.push_back(fd);
      }
    }
    input.append(buffer, static_cast<std::size_t>(got));
    return true;
  }

  static std::string verdict_of(std::deque<int>& descriptors) {
    if (descriptors.empty()) return "FILDES: didn't receive file descriptor. ERROR";
    const int fd = descriptors.front();
    descriptors.pop_front();
    char content[256] = {};
    const ssize_t got = ::pread(fd, content, sizeof content - 1, 0);
    ::close(fd);
    if (got < 0) return "read failed ERROR";
    return std::strstr(content, "EVIL") != nullptr ? "Stand.In.Evil FOUND" : "OK";
  }

  static void reply(int connection, const std::string& text) {
    (void)!::send(connection, text.c_str(), text.size() + 1, MSG_NOSIGNAL);
  }

  static void close_all(std::deque<int>& descriptors) {
    for (const int fd : descriptors) ::close(fd);
    descriptors.clear();
  }

  std::string path_;
  int drop_after_;
  int listener_ = -1;
  bool listening_ = false;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

TEST(clamd_session, one_connection_per_scan_and_a_dropped_session_resumed) {
  const struct {
    const char* name;
    int drop_after;  // the stand-in hangs up on reading this file (first connection only); -1: never
    int connections;
  } cases[] = {
      {"whole scan in one session", -1, 1},
      {"dropped half way through the first window", 20, 2},
      {"dropped on the last file", 100, 2},
  };
  constexpr int file_count = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const temp_folder temp;
    std::string expected;
    for (int i = 0; i < file_count; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "F%03d.BIN", i);
      const bool evil = i % 7 == 2;
      temp.write(std::string("UP/") + name, evil ? "EVIL inside" : "plain");
      if (evil) expected += std::string("FOUND ") + (temp.path() / "UP" / name).string() + ": Stand.In.Evil\r\n";
    }
    const std::string socket = (temp.path() / "clamd.sock").string();
    stand_in_clamd clamd(socket, c.drop_after);
    ASSERT_TRUE(clamd.listening());
    scan_settings settings;
    settings.clamd = socket;
    std::string summary;
    const fs::path report = temp.path() / "SCAN.LOG";
    EXPECT_EQ(scan_target(settings, (temp.path() / "UP").string(), report.string(), summary), scan_exit_found);
    const std::string text = read_host_file(report);
    EXPECT_NE(text.find("Engine: clamd at " + socket + " (ClamAV stand-in), files passed by descriptor\r\n" + expected +
                        "Summary: 100 files scanned, 14 infected, 0 incomplete unpacks, 0 errors: FOUND"),
              std::string::npos)
        << text;
    EXPECT_EQ(clamd.connections(), c.connections);
  }
}

}  // namespace
}  // namespace krondell
