#include "support/fake_clamd.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string_view>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace krondell::test {
namespace {

using steady = std::chrono::steady_clock;
using how = fake_clamd::behaviour;

// What every connection shares.
struct fake_state {
  how behaviour;
  std::chrono::milliseconds verdict_delay;
  bool hung = false;  // hung_after_ping has had its first file
  std::atomic<int>& lone_pings;
};

struct connection {
  int fd = -1;
  std::string input;  // what came and is not taken yet
  unsigned replies = 0;
  bool session = false;    // IDSESSION came: replies are numbered
  bool greeted = false;    // a file came: the session's start is over
  bool deaf = false;       // read no more
  bool closing = false;    // to be closed
  bool in_stream = false;  // INSTREAM chunks coming
  bool stream_judged = false;  // the stream's first bytes told whether it is the encrypted probe
  bool probe = false;          // it is
  std::uint64_t skip = 0;  // bytes of a chunk still to come
  std::deque<steady::time_point> verdicts_due;
};

void reply(const fake_state& state, connection& c, const std::string& text) {
  if (state.hung) return;
  const std::string line = c.session ? std::to_string(++c.replies) + ": " + text : text;
  (void)!::send(c.fd, line.c_str(), line.size() + 1, MSG_NOSIGNAL);
}

// A file command came: the first of a session shows how this clamd fails.
void file_begins(fake_state& state, connection& c) {
  if (c.greeted) return;
  c.greeted = true;
  if (state.behaviour == how::deaf_after_ping) c.deaf = true;
  if (state.behaviour == how::drops_each_file) c.closing = true;
  if (state.behaviour == how::hung_after_ping) state.hung = true;
}

// A file is all in (its descriptor, or its stream's last chunk).
void file_ends(const fake_state& state, connection& c) {
  if (state.behaviour == how::busy_after_ping) c.verdicts_due.push_back(steady::now() + state.verdict_delay);
  if (state.behaviour == how::passes_encrypted) c.verdicts_due.push_back(steady::now());
}

// The archive SCAN sends at the start of a session to learn whether clamd
// alerts on encrypted files holds one member of this name
// (tools/scan/encryption_probe.h); its local header ends by byte 42.
constexpr std::string_view probe_member = "KRONDELL.PRB";
constexpr std::size_t probe_reach = 64;

// A stream's first bytes are in: the probe, or a file.
void judge_stream(fake_state& state, connection& c, std::string_view head) {
  c.stream_judged = true;
  c.probe = head.find(probe_member) != std::string_view::npos;
  if (!c.probe) file_begins(state, c);
}

// A stream has ended.
void stream_ends(fake_state& state, connection& c) {
  c.in_stream = false;
  if (!c.stream_judged) judge_stream(state, c, {});
  if (!c.probe) return file_ends(state, c);
  reply(state, c, state.behaviour == how::passes_encrypted ? "stream: OK" : "stream: Heuristics.Encrypted.Zip FOUND");
}

// One command.
void take_command(fake_state& state, connection& c, const std::string& command) {
  if (command == "zIDSESSION") {
    c.session = true;
  } else if (command == "zPING" || command == "zVERSION") {
    reply(state, c, command == "zPING" ? "PONG" : "ClamAV fake");
    if (!c.session && command == "zPING" && !state.hung) ++state.lone_pings;
    c.closing = !c.session;  // outside a session clamd answers one command
  } else if (command == "zINSTREAM") {
    c.in_stream = true;
    c.stream_judged = false;
  } else if (command == "zFILDES") {
    file_begins(state, c);
    file_ends(state, c);
  }
  // Anything else (the byte a descriptor rides on, zEND) asks for nothing.
}

// Takes in what came, command by command and chunk by chunk.
void take_input(fake_state& state, connection& c) {
  while (!c.deaf && !c.closing) {
    if (c.skip > 0) {
      if (!c.stream_judged) {
        const std::size_t head = static_cast<std::size_t>(std::min<std::uint64_t>(c.skip, probe_reach));
        if (c.input.size() < head) return;
        judge_stream(state, c, std::string_view(c.input).substr(0, head));
        continue;  // a file's first bytes may have made it deaf
      }
      const std::size_t taken = static_cast<std::size_t>(std::min<std::uint64_t>(c.skip, c.input.size()));
      c.input.erase(0, taken);
      c.skip -= taken;
      if (c.skip > 0) return;
    } else if (c.in_stream) {
      if (c.input.size() < 4) return;
      const auto byte = [&c](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(c.input[i]));
      };
      c.skip = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
      c.input.erase(0, 4);
      if (c.skip == 0) stream_ends(state, c);
    } else {
      const std::size_t end = c.input.find('\0');
      if (end == std::string::npos) return;
      const std::string command = c.input.substr(0, end);
      c.input.erase(0, end + 1);
      take_command(state, c, command);
    }
  }
}

// The poll timeout until the next verdict falls due: -1 when none will.
int wait_ms(const std::vector<connection>& open) {
  int wait = -1;
  for (const connection& c : open) {
    if (c.verdicts_due.empty()) continue;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(c.verdicts_due.front() - steady::now()).count();
    const int ms = static_cast<int>(std::max<long long>(left, 0));
    wait = wait < 0 ? ms : std::min(wait, ms);
  }
  return wait;
}

void send_due_verdicts(const fake_state& state, connection& c) {
  while (!c.verdicts_due.empty() && c.verdicts_due.front() <= steady::now()) {
    c.verdicts_due.pop_front();
    reply(state, c, "stream: OK");
  }
}

}  // namespace

fake_clamd::fake_clamd(behaviour how, const std::string& socket_path, std::chrono::milliseconds verdict_delay)
    : how_(how), verdict_delay_(verdict_delay) {
  if (::pipe(wake_) != 0) return;
  if (socket_path.empty()) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A small window, so that a stream it does not read stalls soon.
    const int small = 4096;
    ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    listening_ = ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) == 0 &&
                 ::listen(listener_, 16) == 0;
    address_ = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  } else {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
    listening_ = ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 ::listen(listener_, 16) == 0;
    address_ = socket_path;
  }
  if (listening_ && how_ != behaviour::never_answers) thread_ = std::thread([this] { serve(); });
}

fake_clamd::~fake_clamd() {
  if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) ::close(listener_);
  for (const int fd : wake_)
    if (fd >= 0) ::close(fd);
}

void fake_clamd::serve() {
  fake_state state{how_, verdict_delay_, false, lone_pings_};
  std::vector<connection> open;
  for (;;) {
    // A hung clamd takes no new connection: they wait in the listener's queue.
    std::vector<pollfd> watched = {{wake_[0], POLLIN, 0}, {listener_, static_cast<short>(state.hung ? 0 : POLLIN), 0}};
    for (const connection& c : open) watched.push_back({c.fd, static_cast<short>(c.deaf ? 0 : POLLIN), 0});
    if (::poll(watched.data(), watched.size(), wait_ms(open)) < 0) continue;
    if (watched[0].revents != 0) break;
    // Only the connections that were polled have an entry in `watched`.
    const std::size_t polled = open.size();
    if (watched[1].revents & POLLIN) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        ++connections_;
        open.push_back(connection{});
        open.back().fd = fd;
      }
    }
    std::vector<connection> kept;
    for (std::size_t i = 0; i < open.size(); ++i) {
      connection& c = open[i];
      if (i < polled && watched[i + 2].revents != 0 && !c.deaf) {
        char buffer[65536];
        const ssize_t got = ::recv(c.fd, buffer, sizeof buffer, 0);  // passed descriptors are dropped
        if (got <= 0) {
          c.closing = true;
        } else {
          c.input.append(buffer, static_cast<std::size_t>(got));
          take_input(state, c);
        }
      }
      send_due_verdicts(state, c);
      if (c.closing) {
        ::close(c.fd);
      } else {
        kept.push_back(std::move(c));
      }
    }
    open = std::move(kept);
  }
  for (const connection& c : open) ::close(c.fd);
}

}  // namespace krondell::test
