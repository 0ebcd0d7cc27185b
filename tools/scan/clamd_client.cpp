// clamd client, over the platform's stream sockets.
//
// One connection per scan: "zIDSESSION\0" opens a session, the PING and
// VERSION of the start and then every file go down it as pipelined
// commands (at most pipeline_window unanswered), and "zEND\0" closes it.
// Inside a session clamd numbers its replies "<n>: <reply>\0", n counting
// the session's commands from 1, and may answer them out of order.
//
// Local socket (an absolute host path): each file goes as "zFILDES\0" with
// its open descriptor attached, so clamd (Debian's runs as user clamav)
// needs no right to read the scratch folder and scans exactly the file we
// opened. TCP ("host:port"): clamd may sit on another machine, so each
// file is streamed with "zINSTREAM\0" as chunks of <4-byte big-endian
// length><data>, ended by a zero length. Replies are "<name>: OK",
// "<name>: <signature> FOUND" or "<...> ERROR". Anything else, and any
// connection failure, is an error: a file is never taken as clean.
//
// When clamd drops the session before answering (it does after a stream
// past StreamMaxLength), the unanswered files are sent again one at a time
// on a new session, so the file at fault gets the error and the others
// their verdicts.
//
// The clamd.conf must say "AlertEncrypted yes" and "AlertExceedsMax yes"
// (clamd passes encrypted archives and files past its limits as OK
// otherwise), and StreamMaxLength must cover the largest upload for TCP.
#include "scan_core.h"

#include <algorithm>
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
// Commands sent ahead of their replies. clamd stops reading a session that
// has more queued than its MaxQueue (100 by default); well below that, the
// socket buffers hold every command and reply in flight.
constexpr std::size_t pipeline_window = 64;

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

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// One reply line as a verdict.
file_verdict verdict_of(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  file_verdict verdict;
  if (ends_with(line, " FOUND")) {
    line.remove_suffix(6);
    const std::size_t colon = line.rfind(": ");
    verdict.result = file_verdict::kind::found;
    verdict.detail = std::string(colon == std::string_view::npos ? line : line.substr(colon + 2));
  } else if (line.empty()) {
    verdict.result = file_verdict::kind::error;
    verdict.detail = "clamd gave an empty reply";
  } else if (!ends_with(line, ": OK")) {
    verdict.result = file_verdict::kind::error;
    verdict.detail = "clamd: " + std::string(line);
  }
  return verdict;
}

file_verdict error_verdict(std::string message) {
  file_verdict verdict;
  verdict.result = file_verdict::kind::error;
  verdict.detail = std::move(message);
  return verdict;
}

// A reply inside a session: "<n>: <text>".
bool split_session_reply(std::string_view reply, unsigned& id, std::string_view& text) {
  const std::size_t colon = reply.find(": ");
  if (colon == std::string_view::npos || colon == 0 || colon > 9) return false;
  id = 0;
  for (const char digit : reply.substr(0, colon)) {
    if (digit < '0' || digit > '9') return false;
    id = id * 10 + static_cast<unsigned>(digit - '0');
  }
  text = reply.substr(colon + 2);
  return true;
}

// One IDSESSION on one connection.
class clamd_session {
public:
  explicit clamd_session(std::unique_ptr<stream_socket> socket) : socket_(std::move(socket)) {}
  ~clamd_session() {
    if (usable_) {
      static constexpr char end[] = "zEND";
      socket_->send_all(end, sizeof end);
    }
  }
  clamd_session(const clamd_session&) = delete;
  clamd_session& operator=(const clamd_session&) = delete;

  bool begin(std::string& message) {
    static constexpr char command[] = "zIDSESSION";
    if (socket_->send_all(command, sizeof command)) return true;  // with its NUL
    message = with_reason("clamd stopped listening", socket_->last_error());
    usable_ = false;
    return false;
  }

  // A command without data; its reply id comes back in id.
  bool send_command(const char* name, unsigned& id, std::string& message) {
    if (!socket_->send_all(name, std::strlen(name) + 1)) return lost("clamd stopped listening", message);
    id = ++sent_;
    return true;
  }

  // A file: its descriptor on a local socket, its bytes over TCP.
  bool send_file(std::FILE* file, bool pass_descriptor, unsigned& id, std::string& message) {
    std::rewind(file);
    if (pass_descriptor) {
      static constexpr char command[] = "zFILDES";
      static constexpr char carrier = '\0';  // the byte the descriptor rides on
      if (!socket_->send_all(command, sizeof command) || !socket_->send_with_file(&carrier, 1, file))
        return lost("clamd stopped listening", message);
      id = ++sent_;
      return true;
    }
    const bool streamed = stream(file, message);
    id = ++sent_;  // clamd counts a stream it refused half way too
    return streamed;
  }

  // The next reply: its id and text. False when the connection ended.
  bool next_reply(unsigned& id, std::string& text, std::string& message) {
    for (;;) {
      const std::size_t end = pending_.find('\0');
      if (end != std::string::npos) {
        const std::string reply = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        std::string_view body;
        if (!split_session_reply(reply, id, body)) {
          message = "clamd: " + reply.substr(0, 200);
          usable_ = false;
          return false;
        }
        text = std::string(body);
        return true;
      }
      if (!receive_more(message)) return false;
    }
  }

  bool usable() const { return usable_; }
  /// This side cut a stream off half way: nothing more will be answered.
  bool cut_off() const { return cut_off_; }

private:
  bool lost(const char* what, std::string& message) {
    message = with_reason(what, socket_->last_error());
    usable_ = false;
    return false;
  }

  bool receive_more(std::string& message) {
    char buffer[4096];
    const long got = socket_->receive(buffer, sizeof buffer);
    if (got <= 0) {
      message = got < 0 ? with_reason("no reply from clamd", socket_->last_error())
                        : "clamd closed the connection without a verdict";
      usable_ = false;
      return false;
    }
    if (pending_.size() + static_cast<std::size_t>(got) > reply_max) {
      message = "clamd reply too long";
      usable_ = false;
      return false;
    }
    pending_.append(buffer, static_cast<std::size_t>(got));
    return true;
  }

  bool stream(std::FILE* file, std::string& message) {
    static constexpr char command[] = "zINSTREAM";
    if (!socket_->send_all(command, sizeof command)) return lost("clamd stopped listening", message);
    std::vector<unsigned char> chunk(4 + chunk_size);
    for (;;) {
      const std::size_t got = std::fread(chunk.data() + 4, 1, chunk_size, file);
      if (got == 0 && std::ferror(file)) {
        message = "read error";
        usable_ = false;
        cut_off_ = true;  // clamd waits for the rest of the stream: no reply will come
        return false;
      }
      const auto length = static_cast<std::uint32_t>(got);
      chunk[0] = static_cast<unsigned char>(length >> 24);
      chunk[1] = static_cast<unsigned char>(length >> 16);
      chunk[2] = static_cast<unsigned char>(length >> 8);
      chunk[3] = static_cast<unsigned char>(length);
      if (!socket_->send_all(chunk.data(), 4 + got)) return lost("clamd stopped reading the stream", message);
      if (got == 0) return true;  // the zero length just sent ends the stream
    }
  }

  std::unique_ptr<stream_socket> socket_;
  std::string pending_;
  unsigned sent_ = 0;
  bool usable_ = true;
  bool cut_off_ = false;
};

// Commands sent and not yet answered, by reply id.
struct in_flight {
  std::vector<std::pair<unsigned, std::size_t>> files;  // reply id, file index

  std::size_t take(unsigned id) {
    for (auto it = files.begin(); it != files.end(); ++it) {
      if (it->first != id) continue;
      const std::size_t index = it->second;
      files.erase(it);
      return index;
    }
    return static_cast<std::size_t>(-1);
  }
};

class clamd_backend final : public scan_backend {
public:
  explicit clamd_backend(std::string address) : text_(std::move(address)) {}

  bool start(std::string& message) override {
    if (!parse_address(text_, address_, message)) return false;
    if (!open_session(message)) return false;
    unsigned ping = 0;
    unsigned version = 0;
    if (!session_->send_command("zPING", ping, message) || !session_->send_command("zVERSION", version, message))
      return false;
    std::string reply_text;
    unsigned id = 0;
    for (int replies = 0; replies < 2; ++replies) {
      if (!session_->next_reply(id, reply_text, message)) return false;
      if (id == ping && reply_text.substr(0, 4) != "PONG") {
        message = "clamd did not answer PING: " + reply_text.substr(0, 80);
        return false;
      }
      if (id == version) version_ = reply_text;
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
    return scan_open_files({open_file{file, &host_path}}).front();
  }

  std::vector<file_verdict> scan_open_files(const std::vector<open_file>& files) override {
    std::vector<file_verdict> verdicts(files.size());
    if (!started_) {
      for (file_verdict& verdict : verdicts) verdict = error_verdict("clamd not reached");
      return verdicts;
    }
    std::vector<std::size_t> waiting(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) waiting[i] = i;
    // Pipelined first; after a dropped session one at a time, so the file
    // at fault is found and every other one still gets its verdict.
    std::size_t window = pipeline_window;
    while (!waiting.empty()) {
      std::string message;
      if ((!session_ || !session_->usable()) && !open_session(message)) {
        for (const std::size_t index : waiting) verdicts[index] = error_verdict(message);
        break;
      }
      waiting = run_pipeline(files, waiting, window, verdicts, message);
      if (window == 1 && !waiting.empty()) {
        verdicts[waiting.front()] = error_verdict(message);  // the file that ended the session
        waiting.erase(waiting.begin());
      }
      window = 1;
    }
    return verdicts;
  }

  // Enough to keep clamd's threads busy while more files are sent.
  std::size_t batch_size() const override { return 4 * pipeline_window; }

  std::string describe() const override {
    return "clamd at " + text_ + (version_.empty() ? "" : " (" + version_ + ")") +
           (address_.local ? ", files passed by descriptor" : ", files streamed");
  }

private:
  bool open_session(std::string& message) {
    session_.reset();
    auto socket = address_.local ? connect_local(address_, message) : connect_tcp(address_, message);
    if (!socket) return false;
    socket->set_timeout(io_timeout_s);
    session_ = std::make_unique<clamd_session>(std::move(socket));
    if (session_->begin(message)) return true;
    session_.reset();
    return false;
  }

  // Sends the waiting files with at most window unanswered and takes the
  // replies as they come; returns the files left without a verdict when
  // the session ended, message saying why.
  std::vector<std::size_t> run_pipeline(const std::vector<open_file>& files, const std::vector<std::size_t>& waiting,
                                        std::size_t window, std::vector<file_verdict>& verdicts,
                                        std::string& message) {
    in_flight flight;
    std::size_t next = 0;
    bool sending = true;
    while (next < waiting.size() || !flight.files.empty()) {
      while (sending && next < waiting.size() && flight.files.size() < window) {
        unsigned id = 0;
        const std::size_t index = waiting[next];
        const bool sent = session_->send_file(files[index].stream, address_.local, id, message);
        if (id != 0) flight.files.emplace_back(id, index);
        if (id != 0 || sent) ++next;
        if (!sent) sending = false;  // what clamd already answered can still be read
      }
      if (flight.files.empty() || session_->cut_off()) break;
      unsigned id = 0;
      std::string text;
      if (!session_->next_reply(id, text, message)) break;
      const std::size_t index = flight.take(id);
      if (index < verdicts.size()) verdicts[index] = verdict_of(text);
    }
    std::vector<std::size_t> left;
    for (const auto& [id, index] : flight.files) left.push_back(index);
    std::sort(left.begin(), left.end());
    for (std::size_t i = next; i < waiting.size(); ++i) left.push_back(waiting[i]);
    if (!left.empty()) session_.reset();
    return left;
  }

  std::string text_;
  clamd_address address_;
  std::string version_;
  std::unique_ptr<clamd_session> session_;
  bool started_ = false;
};

}  // namespace

std::unique_ptr<scan_backend> make_clamd_backend(const std::string& address) {
  return std::make_unique<clamd_backend>(address);
}

}  // namespace krondell
