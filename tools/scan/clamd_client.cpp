// clamd client, over the platform's stream sockets.
//
// Local socket (an absolute host path): each file is sent by path with "zSCAN <path>\0",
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

#include "host_paths.h"
#include "regular_file.h"
#include "stream_socket.h"

namespace krondell {
namespace {

constexpr std::size_t chunk_size = 64 * 1024;
constexpr std::size_t reply_max = 64 * 1024;
constexpr int connect_timeout_s = 15;
constexpr int io_timeout_s = 300;  // a large archive may take clamd a while

struct clamd_address {
  bool local = false;
  std::string path;  // local
  std::string host;  // TCP
  std::string port;
};

bool parse_address(const std::string& text, clamd_address& address, std::string& message) {
  if (host::is_absolute_path(text)) {
    address.local = true;
    address.path = text;
    if (text.size() > stream_socket::local_path_limit()) {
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

std::string errno_text(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

std::string with_reason(const std::string& what, const std::string& reason) {
  return reason.empty() ? what : what + ": " + reason;
}

std::unique_ptr<stream_socket> connect_local(const clamd_address& address, std::string& message) {
  socket_failure failure = socket_failure::none;
  std::string reason;
  auto socket = stream_socket::connect_local(address.path, connect_timeout_s, failure, reason);
  if (failure == socket_failure::no_socket) {
    message = with_reason("socket", reason);
  } else if (!socket) {
    message = with_reason("clamd unreachable at " + address.path, reason);
  }
  return socket;
}

std::unique_ptr<stream_socket> connect_tcp(const clamd_address& address, std::string& message) {
  socket_failure failure = socket_failure::none;
  std::string reason;
  auto socket = stream_socket::connect_tcp(address.host, address.port, connect_timeout_s, failure, reason);
  const std::string where = address.host + ":" + address.port;
  if (failure == socket_failure::lookup) {
    message = "clamd host " + where + ": " + reason;
  } else if (!socket) {
    message = with_reason("clamd unreachable at " + where, reason);
  }
  return socket;
}

// Reads until clamd closes the connection (it does after every z-command
// outside a session), keeping at most reply_max bytes.
bool read_reply(stream_socket& socket, std::string& reply, std::string& message) {
  char buffer[4096];
  for (;;) {
    const long got = socket.receive(buffer, sizeof buffer);
    if (got < 0) {
      message = with_reason("no reply from clamd", socket.last_error());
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

bool stream_file(stream_socket& socket, std::FILE* file, std::string& message) {
  static constexpr char command[] = "zINSTREAM";
  if (!socket.send_all(command, sizeof command)) {  // with its NUL
    message = with_reason("clamd stopped listening", socket.last_error());
    return false;
  }
  std::vector<unsigned char> chunk(4 + chunk_size);
  for (;;) {
    const std::size_t got = std::fread(chunk.data() + 4, 1, chunk_size, file);
    if (got == 0 && std::ferror(file)) {
      message = "read error";
      return false;
    }
    const auto length = static_cast<std::uint32_t>(got);
    chunk[0] = static_cast<unsigned char>(length >> 24);
    chunk[1] = static_cast<unsigned char>(length >> 16);
    chunk[2] = static_cast<unsigned char>(length >> 8);
    chunk[3] = static_cast<unsigned char>(length);
    if (!socket.send_all(chunk.data(), 4 + got)) {
      message = with_reason("clamd stopped reading the stream", socket.last_error());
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
    regular_open outcome = regular_open::ok;
    const file_stream file = open_regular_for_reading(host_path, outcome);
    if (!file) {
      return error_verdict(outcome == regular_open::not_regular ? "not a regular file" : errno_text("cannot open"));
    }
    return scan_open_file(file.get(), host_path);
  }

  file_verdict scan_open_file(std::FILE* file, const std::string& host_path) override {
    if (!started_) {
      return error_verdict("clamd not reached");
    }
    std::string message;
    const std::unique_ptr<stream_socket> socket = open_connection(message);
    if (!socket) {
      return error_verdict(message);
    }
    const bool sent = send_file(*socket, file, host_path, message);
    // Even after a failed send, clamd's reply (a size limit, say) says why.
    std::string reply;
    std::string read_message;
    const bool read = read_reply(*socket, reply, read_message);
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
  std::unique_ptr<stream_socket> open_connection(std::string& message) const {
    auto socket = address_.local ? connect_local(address_, message) : connect_tcp(address_, message);
    if (socket) {
      socket->set_timeout(io_timeout_s);
    }
    return socket;
  }

  // By path to a local clamd (it reads the file itself), streamed to one
  // that may not see our files.
  bool send_file(stream_socket& socket, std::FILE* file, const std::string& host_path,
                 std::string& message) const {
    if (!address_.local) {
      return stream_file(socket, file, message);
    }
    const std::string request = "zSCAN " + host_path + '\0';
    if (socket.send_all(request.data(), request.size())) {
      return true;
    }
    message = with_reason("clamd stopped listening", socket.last_error());
    return false;
  }

  bool command(const char* name, std::string& reply, std::string& message) const {
    reply.clear();
    const std::unique_ptr<stream_socket> socket = open_connection(message);
    if (!socket) {
      return false;
    }
    if (!socket->send_all(name, std::strlen(name) + 1)) {
      message = with_reason("clamd stopped listening", socket->last_error());
      return false;
    }
    return read_reply(*socket, reply, message);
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
