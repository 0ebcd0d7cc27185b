#include "support/fake_clamd.h"

#include <cstdio>
#include <cstring>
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

struct connection {
  int fd = -1;
  std::string input;
  unsigned replies = 0;
  bool greeted = false;  // a file command came: the session's start is over
  bool deaf = false;
};

void reply(connection& c, const std::string& text) {
  const std::string numbered = std::to_string(++c.replies) + ": " + text;
  (void)!::send(c.fd, numbered.c_str(), numbered.size() + 1, MSG_NOSIGNAL);
}

// Answers the start's commands; true once a file command has come.
bool take_start(connection& c) {
  for (;;) {
    const std::size_t end = c.input.find('\0');
    if (end == std::string::npos) return false;
    const std::string command = c.input.substr(0, end);
    c.input.erase(0, end + 1);
    if (command == "zIDSESSION") continue;
    if (command == "zPING") {
      reply(c, "PONG");
    } else if (command == "zVERSION") {
      reply(c, "ClamAV fake");
    } else {
      return true;
    }
  }
}

}  // namespace

fake_clamd::fake_clamd(behaviour how, const std::string& socket_path) : how_(how) {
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
  std::vector<connection> open;
  for (;;) {
    std::vector<pollfd> watched = {{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
    for (const connection& c : open) watched.push_back({c.fd, static_cast<short>(c.deaf ? 0 : POLLIN), 0});
    if (::poll(watched.data(), watched.size(), -1) < 0) continue;
    if (watched[0].revents != 0) break;
    // Only the connections that were polled have an entry in `watched`.
    const std::size_t polled = open.size();
    if (watched[1].revents & POLLIN) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        ++connections_;
        open.push_back(connection{fd, {}, 0, false, false});
      }
    }
    std::vector<connection> kept;
    for (std::size_t i = 0; i < open.size(); ++i) {
      connection& c = open[i];
      bool done = false;
      if (i < polled && watched[i + 2].revents != 0 && !c.deaf) {
        char buffer[65536];
        const ssize_t got = ::recv(c.fd, buffer, sizeof buffer, 0);  // passed descriptors are dropped
        if (got <= 0) {
          done = true;
        } else if (!c.greeted) {
          c.input.append(buffer, static_cast<std::size_t>(got));
          c.greeted = take_start(c);
          if (c.greeted) {
            c.input.clear();
            done = how_ == behaviour::drops_each_file;
            c.deaf = how_ == behaviour::deaf_after_ping;
          }
        }
      }
      if (done) {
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
