// clamd client. The only file of the scanner that needs POSIX (sockets).
//
// Local socket ("/path"): each file is sent by path with "zSCAN <path>\0",
// one connection per file; clamd opens the file itself, so it must be able
// to read the upload folder. TCP ("host:port"): clamd may sit on another
// machine that cannot read our files, so each file is streamed with
// "zINSTREAM\0" as chunks of <4-byte big-endian length><data>, ended by a
// zero length. Replies are "<name>: OK", "<name>: <signature> FOUND" or
// "<...> ERROR", each ended by NUL. Anything else, and any connection
// failure, is an error: the file is never taken as clean.
//
// The clamd.conf must say "AlertEncrypted yes" and "AlertExceedsMax yes"
// (clamd passes encrypted archives and files past its limits as OK
// otherwise), and StreamMaxLength must cover the largest upload for TCP.
#include "scan_core.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace krondell {
namespace {

constexpr std::size_t chunk_size = 64 * 1024;
constexpr std::size_t reply_max = 64 * 1024;
constexpr int connect_timeout_s = 15;
constexpr int io_timeout_s = 300;  // a large archive may take clamd a while

class socket_handle {
public:
  explicit socket_handle(int fd = -1) : fd_(fd) {}
  socket_handle(const socket_handle&) = delete;
  socket_handle& operator=(const socket_handle&) = delete;
  ~socket_handle() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  int get() const { return fd_; }

private:
  int fd_;
};

struct file_closer {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

struct clamd_address {
  bool local = false;
  std::string path;  // local
  std::string host;  // TCP
  std::string port;
};

bool parse_address(const std::string& text, clamd_address& address, std::string& message) {
  if (!text.empty() && text.front() == '/') {
    address.local = true;
    address.path = text;
    if (text.size() >= sizeof(sockaddr_un{}.sun_path)) {
      message = "clamd socket path too long: " + text;
      return false;
    }
    return true;
  }
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) {
    message = "clamd address is neither /socket/path nor host:port: " + text;
    return false;
  }
  address.host = text.substr(0, colon);
  address.port = text.substr(colon + 1);
  if (address.host.size() > 2 && address.host.front() == '[' && address.host.back() == ']') {
    address.host = address.host.substr(1, address.host.size() - 2);
  }
  return true;
}

void set_timeout(int fd, int option, int seconds) {
  timeval limit{};
  limit.tv_sec = seconds;
  ::setsockopt(fd, SOL_SOCKET, option, &limit, sizeof limit);
}

std::string errno_text(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

int connect_local(const clamd_address& address, std::string& message) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    message = errno_text("socket");
    return -1;
  }
  sockaddr_un target{};
  target.sun_family = AF_UNIX;
  std::memcpy(target.sun_path, address.path.data(), address.path.size());
  set_timeout(fd, SO_SNDTIMEO, connect_timeout_s);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
    message = errno_text("clamd unreachable at " + address.path);
    ::close(fd);
    return -1;
  }
  return fd;
}

int connect_tcp(const clamd_address& address, std::string& message) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int looked_up = ::getaddrinfo(address.host.c_str(), address.port.c_str(), &hints, &found);
  if (looked_up != 0) {
    message = "clamd host " + address.host + ":" + address.port + ": " + ::gai_strerror(looked_up);
    return -1;
  }
  int fd = -1;
  message = "clamd unreachable at " + address.host + ":" + address.port;
  for (const addrinfo* entry = found; entry != nullptr && fd < 0; entry = entry->ai_next) {
    fd = ::socket(entry->ai_family, entry->ai_socktype | SOCK_CLOEXEC, entry->ai_protocol);
    if (fd < 0) {
      continue;
    }
    set_timeout(fd, SO_SNDTIMEO, connect_timeout_s);
    if (::connect(fd, entry->ai_addr, entry->ai_addrlen) != 0) {
      message = errno_text("clamd unreachable at " + address.host + ":" + address.port);
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  return fd;
}

bool send_all(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const ssize_t sent = ::send(fd, bytes, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) {
      continue;
    }
    if (sent <= 0) {
      return false;
    }
    bytes += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

// Reads until clamd closes the connection (it does after every z-command
// outside a session), keeping at most reply_max bytes.
bool read_reply(int fd, std::string& reply, std::string& message) {
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      message = errno_text("no reply from clamd");
      return false;
    }
    if (got == 0) {
      return true;
    }
    if (reply.size() + static_cast<std::size_t>(got) > reply_max) {
      message = "clamd reply too long";
      return false;
    }
    reply.append(buffer, static_cast<std::size_t>(got));
  }
}

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// One reply line into verdict; found outranks error outranks clean.
void take_reply_line(std::string_view line, file_verdict& verdict, bool& any) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
    line.remove_suffix(1);
  }
  if (line.empty()) {
    return;
  }
  any = true;
  if (ends_with(line, " FOUND")) {
    line.remove_suffix(6);
    const std::size_t colon = line.rfind(": ");
    const std::string_view name = colon == std::string_view::npos ? line : line.substr(colon + 2);
    if (verdict.result != file_verdict::kind::found) {
      verdict.result = file_verdict::kind::found;
      verdict.detail = std::string(name);
    } else {
      verdict.detail += ", " + std::string(name);
    }
  } else if (!ends_with(line, ": OK") && verdict.result != file_verdict::kind::found) {
    verdict.result = file_verdict::kind::error;
    verdict.detail = "clamd: " + std::string(line);
  }
}

file_verdict parse_replies(std::string_view reply) {
  file_verdict verdict;
  bool any = false;
  while (!reply.empty()) {
    const std::size_t end = reply.find('\0');
    take_reply_line(reply.substr(0, end), verdict, any);
    reply.remove_prefix(end == std::string_view::npos ? reply.size() : end + 1);
  }
  if (!any) {
    verdict.result = file_verdict::kind::error;
    verdict.detail = "clamd closed the connection without a verdict";
  }
  return verdict;
}

file_verdict error_verdict(std::string message) {
  file_verdict verdict;
  verdict.result = file_verdict::kind::error;
  verdict.detail = std::move(message);
  return verdict;
}

bool stream_file(int fd, const std::string& host_path, std::string& message) {
  std::unique_ptr<std::FILE, file_closer> file(std::fopen(host_path.c_str(), "rb"));
  if (!file) {
    message = errno_text("cannot open");
    return false;
  }
  static constexpr char command[] = "zINSTREAM";
  if (!send_all(fd, command, sizeof command)) {  // with its NUL
    message = errno_text("clamd stopped listening");
    return false;
  }
  std::vector<unsigned char> chunk(4 + chunk_size);
  for (;;) {
    const std::size_t got = std::fread(chunk.data() + 4, 1, chunk_size, file.get());
    if (got == 0 && std::ferror(file.get())) {
      message = "read error";
      return false;
    }
    const auto length = static_cast<std::uint32_t>(got);
    chunk[0] = static_cast<unsigned char>(length >> 24);
    chunk[1] = static_cast<unsigned char>(length >> 16);
    chunk[2] = static_cast<unsigned char>(length >> 8);
    chunk[3] = static_cast<unsigned char>(length);
    if (!send_all(fd, chunk.data(), 4 + got)) {
      message = errno_text("clamd stopped reading the stream");
      return false;
    }
    if (got == 0) {
      return true;  // the zero length just sent ends the stream
    }
  }
}

class clamd_backend final : public scan_backend {
public:
  explicit clamd_backend(std::string address) : text_(std::move(address)) {}

  bool start(std::string& message) override {
    if (!parse_address(text_, address_, message)) {
      return false;
    }
    std::string reply;
    if (!command("zPING", reply, message)) {
      return false;
    }
    if (reply.substr(0, 4) != "PONG") {
      message = "clamd did not answer PING: " + reply.substr(0, 80);
      return false;
    }
    if (command("zVERSION", reply, message)) {
      version_ = reply.substr(0, reply.find('\0'));
    }
    started_ = true;
    return true;
  }

  file_verdict scan_file(const std::string& host_path) override {
    if (!started_) {
      return error_verdict("clamd not reached");
    }
    std::string message;
    const socket_handle fd(open_connection(message));
    if (fd.get() < 0) {
      return error_verdict(message);
    }
    bool sent = false;
    if (address_.local) {
      const std::string request = "zSCAN " + host_path + '\0';
      sent = send_all(fd.get(), request.data(), request.size());
      if (!sent) {
        message = errno_text("clamd stopped listening");
      }
    } else {
      sent = stream_file(fd.get(), host_path, message);
    }
    // Even after a failed send, clamd's reply (a size limit, say) says why.
    std::string reply;
    std::string read_message;
    const bool read = read_reply(fd.get(), reply, read_message);
    file_verdict verdict = parse_replies(reply);
    if (!sent && verdict.result != file_verdict::kind::found) {
      return error_verdict(verdict.result == file_verdict::kind::error && !reply.empty()
                               ? verdict.detail
                               : message);
    }
    if (!read && verdict.result == file_verdict::kind::clean) {
      return error_verdict(read_message);
    }
    return verdict;
  }

  std::string describe() const override {
    return "clamd at " + text_ + (version_.empty() ? "" : " (" + version_ + ")") +
           (address_.local ? ", files sent by path" : ", files streamed");
  }

private:
  int open_connection(std::string& message) const {
    const int fd = address_.local ? connect_local(address_, message) : connect_tcp(address_, message);
    if (fd >= 0) {
      set_timeout(fd, SO_SNDTIMEO, io_timeout_s);
      set_timeout(fd, SO_RCVTIMEO, io_timeout_s);
    }
    return fd;
  }

  bool command(const char* name, std::string& reply, std::string& message) const {
    reply.clear();
    const socket_handle fd(open_connection(message));
    if (fd.get() < 0) {
      return false;
    }
    if (!send_all(fd.get(), name, std::strlen(name) + 1)) {
      message = errno_text("clamd stopped listening");
      return false;
    }
    return read_reply(fd.get(), reply, message);
  }

  std::string text_;
  clamd_address address_;
  std::string version_;
  bool started_ = false;
};

}  // namespace

std::unique_ptr<scan_backend> make_clamd_backend(const std::string& address) {
  return std::make_unique<clamd_backend>(address);
}

}  // namespace krondell
