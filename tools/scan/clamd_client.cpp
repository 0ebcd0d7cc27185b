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
// Every wait is bounded (clamd_bounds): the connect and the PING of the
// start by a few seconds, each reply by a base plus so much a MiB of the
// files clamd holds unanswered. A clamd that does not answer in time, that
// cannot be reached again, or that drops two sessions of one file each in
// a row has failed for the scan: its unanswered files and every file after
// them are errors with the reason, never sent to it again.
//
// The clamd.conf must say "AlertEncrypted yes" and "AlertExceedsMax yes"
// (clamd passes encrypted archives and files past its limits as OK
// otherwise), and StreamMaxLength must cover the largest upload for TCP.
#include "scan_core.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>

#include "host_paths.h"
#include "regular_file.h"
#include "stream_socket.h"

namespace krondell {
namespace {

constexpr std::size_t chunk_size = 64 * 1024;
constexpr std::size_t reply_max = 64 * 1024;
constexpr std::uint64_t mib = 1024 * 1024;
// Commands sent ahead of their replies. clamd stops reading a session that
// has more queued than its MaxQueue (100 by default); well below that, the
// socket buffers hold every command and reply in flight.
constexpr std::size_t pipeline_window = 64;

using steady = std::chrono::steady_clock;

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

std::string seconds_text(int seconds) { return std::to_string(seconds) + " s"; }

// Connects within timeout_s; message says why not, naming the address as
// the sysop gave it.
std::unique_ptr<stream_socket> connect_to(const clamd_address& address, const std::string& where, int timeout_s,
                                          std::string& message) {
  socket_failure failure = socket_failure::none;
  std::string reason;
  auto socket = address.local ? stream_socket::connect_local(address.path, timeout_s, failure, reason)
                              : stream_socket::connect_tcp(address.host, address.port, timeout_s, failure, reason);
  if (socket) return socket;
  switch (failure) {
    case socket_failure::no_socket: message = with_reason("socket", reason); break;
    case socket_failure::lookup: message = "clamd host " + where + ": " + reason; break;
    case socket_failure::timed_out:
      message = "clamd at " + where + " did not take the connection in " + seconds_text(timeout_s);
      break;
    case socket_failure::none:
    case socket_failure::unreachable: message = with_reason("clamd unreachable at " + where, reason); break;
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

// The bytes clamd is to scan of an open file (left at its start): what
// bounds the wait for its verdict. Unknown counts as past any cap.
std::uint64_t size_of(std::FILE* file) {
  std::uint64_t size = std::numeric_limits<std::uint32_t>::max();
  if (std::fseek(file, 0, SEEK_END) == 0) {
    const long end = std::ftell(file);
    if (end >= 0) size = static_cast<std::uint64_t>(end);
  }
  std::rewind(file);
  return size;
}

// One IDSESSION on one connection. `where` names clamd in messages.
class clamd_session {
public:
  clamd_session(std::unique_ptr<stream_socket> socket, std::string where)
      : socket_(std::move(socket)), where_(std::move(where)) {}
  ~clamd_session() {
    if (usable_) {
      static constexpr char end[] = "zEND";
      socket_->send_all(end, sizeof end);
    }
  }
  clamd_session(const clamd_session&) = delete;
  clamd_session& operator=(const clamd_session&) = delete;

  /// Sends from here on give up after this many seconds without progress.
  void send_bound(int seconds) {
    send_bound_s_ = seconds;
    socket_->set_timeout(seconds);
  }

  bool begin(std::string& message) {
    static constexpr char command[] = "zIDSESSION";
    if (socket_->send_all(command, sizeof command)) return true;  // with its NUL
    return lost("clamd stopped listening", message);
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

  // The next reply, within bound_s seconds: its id and text. False when the
  // connection ended or the time ran out (timed_out() then says so).
  bool next_reply(int bound_s, const char* awaited, unsigned& id, std::string& text, std::string& message) {
    const steady::time_point deadline = steady::now() + std::chrono::seconds(bound_s);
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
      const auto left = std::chrono::ceil<std::chrono::seconds>(deadline - steady::now()).count();
      if (left <= 0) timed_out_ = true;
      if (left <= 0 || !receive_more(static_cast<int>(left), message)) {
        usable_ = false;
        if (timed_out_) message = "clamd at " + where_ + " did not answer" + awaited + " in " + seconds_text(bound_s);
        return false;
      }
    }
  }

  bool usable() const { return usable_; }
  /// This side cut a stream off half way: nothing more will be answered.
  bool cut_off() const { return cut_off_; }
  /// clamd let a bound run out: it is not to be waited for again.
  bool timed_out() const { return timed_out_; }

private:
  bool lost(const char* what, std::string& message) {
    usable_ = false;
    if (socket_->timed_out()) {
      timed_out_ = true;
      cut_off_ = true;  // whatever it holds, it is not reading: no reply is waited for
      message = "clamd at " + where_ + " did not read what was sent in " + seconds_text(send_bound_s_);
    } else {
      message = with_reason(what, socket_->last_error());
    }
    return false;
  }

  bool receive_more(int bound_s, std::string& message) {
    char buffer[4096];
    socket_->set_timeout(bound_s);
    const long got = socket_->receive(buffer, sizeof buffer);
    socket_->set_timeout(send_bound_s_);
    if (got <= 0) {
      message = got < 0 ? with_reason("no reply from clamd", socket_->last_error())
                        : "clamd closed the connection without a verdict";
      timed_out_ = got < 0 && socket_->timed_out();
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
  std::string where_;
  std::string pending_;
  unsigned sent_ = 0;
  int send_bound_s_ = 0;
  bool usable_ = true;
  bool cut_off_ = false;
  bool timed_out_ = false;
};

// Commands sent and not yet answered, by reply id, with what they hold.
struct in_flight {
  struct entry {
    unsigned id;
    std::size_t index;
    std::uint64_t bytes;
  };
  std::vector<entry> files;
  std::uint64_t bytes = 0;

  void add(unsigned id, std::size_t index, std::uint64_t size) {
    files.push_back(entry{id, index, size});
    bytes += size;
  }

  std::size_t take(unsigned id) {
    for (auto it = files.begin(); it != files.end(); ++it) {
      if (it->id != id) continue;
      const std::size_t index = it->index;
      bytes -= it->bytes;
      files.erase(it);
      return index;
    }
    return static_cast<std::size_t>(-1);
  }
};

class clamd_backend final : public scan_backend {
public:
  clamd_backend(std::string address, const clamd_bounds& bounds) : text_(std::move(address)), bounds_(bounds) {}

  bool start(std::string& message) override {
    if (!parse_address(text_, address_, message) || !open_session(message) || !greet(message)) {
      failure_ = message;
      session_.reset();
      return false;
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
    if (!started_ || !failure_.empty()) {
      const std::string why = failure_.empty() ? "clamd not reached" : failure_;
      for (file_verdict& verdict : verdicts) verdict = error_verdict(why);
      return verdicts;
    }
    std::vector<std::size_t> waiting(files.size());
    std::vector<std::uint64_t> sizes(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
      waiting[i] = i;
      sizes[i] = size_of(files[i].stream);
    }
    // Pipelined first; after a dropped session one at a time, so the file
    // at fault is found and every other one still gets its verdict.
    std::size_t window = pipeline_window;
    bool dropped_at_once = false;  // the last one-at-a-time session ended on its first file
    while (!waiting.empty()) {
      std::string message;
      if ((!session_ || !session_->usable()) && !open_session(message)) {
        fail(message, waiting, verdicts);
        break;
      }
      const std::size_t sent = waiting.size();
      waiting = run_pipeline(files, sizes, waiting, window, verdicts, message);
      if (timed_out_) {
        fail(message, waiting, verdicts);
        break;
      }
      if (window == 1 && !waiting.empty()) {
        const bool none_answered = waiting.size() == sent;
        verdicts[waiting.front()] = error_verdict(message);  // the file that ended the session
        waiting.erase(waiting.begin());
        // A file at fault ends its own session; two in a row is clamd's fault.
        if (none_answered && dropped_at_once && !waiting.empty()) {
          fail("clamd at " + text_ + " dropped the connection again without a verdict", waiting, verdicts);
          break;
        }
        dropped_at_once = none_answered;
      }
      window = 1;
    }
    return verdicts;
  }

  // Enough to keep clamd's threads busy while more files are sent.
  std::size_t batch_size() const override { return 4 * pipeline_window; }

  std::string failure() const override { return failure_; }

  std::string describe() const override {
    return "clamd at " + text_ + (version_.empty() ? "" : " (" + version_ + ")") +
           (address_.local ? ", files passed by descriptor" : ", files streamed");
  }

private:
  bool open_session(std::string& message) {
    session_.reset();
    auto socket = connect_to(address_, text_, bounds_.connect_s, message);
    if (!socket) return false;
    session_ = std::make_unique<clamd_session>(std::move(socket), text_);
    session_->send_bound(bounds_.ping_s);
    if (session_->begin(message)) return true;
    session_.reset();
    return false;
  }

  // The PING and VERSION of the start, each answered within the PING bound.
  bool greet(std::string& message) {
    unsigned ping = 0;
    unsigned version = 0;
    if (!session_->send_command("zPING", ping, message) || !session_->send_command("zVERSION", version, message))
      return false;
    std::string reply_text;
    unsigned id = 0;
    for (int replies = 0; replies < 2; ++replies) {
      if (!session_->next_reply(bounds_.ping_s, " PING", id, reply_text, message)) return false;
      if (id == ping && reply_text.substr(0, 4) != "PONG") {
        message = "clamd did not answer PING: " + reply_text.substr(0, 80);
        return false;
      }
      if (id == version) version_ = reply_text;
    }
    return true;
  }

  // clamd has failed for the scan: these files and all later ones get the
  // reason, and nothing more is sent to it.
  void fail(const std::string& message, const std::vector<std::size_t>& left, std::vector<file_verdict>& verdicts) {
    failure_ = message;
    session_.reset();
    for (const std::size_t index : left) verdicts[index] = error_verdict(message);
  }

  // Sends the waiting files with at most window unanswered and takes the
  // replies as they come; returns the files left without a verdict when
  // the session ended, message saying why (timed_out_ set when clamd let a
  // bound run out).
  std::vector<std::size_t> run_pipeline(const std::vector<open_file>& files, const std::vector<std::uint64_t>& sizes,
                                        const std::vector<std::size_t>& waiting, std::size_t window,
                                        std::vector<file_verdict>& verdicts, std::string& message) {
    in_flight flight;
    std::size_t next = 0;
    bool sending = true;
    while (next < waiting.size() || !flight.files.empty()) {
      while (sending && next < waiting.size() && flight.files.size() < window) {
        unsigned id = 0;
        const std::size_t index = waiting[next];
        // clamd may take in no more until it has scanned what it holds.
        session_->send_bound(clamd_reply_bound(bounds_, flight.bytes + sizes[index]));
        const bool sent = session_->send_file(files[index].stream, address_.local, id, message);
        if (id != 0) flight.add(id, index, sizes[index]);
        if (id != 0 || sent) ++next;
        if (!sent) sending = false;  // what clamd already answered can still be read
      }
      if (flight.files.empty() || session_->cut_off()) break;
      unsigned id = 0;
      std::string text;
      if (!session_->next_reply(clamd_reply_bound(bounds_, flight.bytes), "", id, text, message)) break;
      const std::size_t index = flight.take(id);
      if (index < verdicts.size()) verdicts[index] = verdict_of(text);
    }
    timed_out_ = session_->timed_out();
    std::vector<std::size_t> left;
    for (const in_flight::entry& entry : flight.files) left.push_back(entry.index);
    std::sort(left.begin(), left.end());
    for (std::size_t i = next; i < waiting.size(); ++i) left.push_back(waiting[i]);
    if (!left.empty()) session_.reset();
    return left;
  }

  std::string text_;
  clamd_bounds bounds_;
  clamd_address address_;
  std::string version_;
  std::unique_ptr<clamd_session> session_;
  std::string failure_;
  bool started_ = false;
  bool timed_out_ = false;
};

bool parse_seconds(std::string_view text, int lowest, int& value) {
  constexpr int highest = 24 * 3600;
  int parsed = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  if (error != std::errc() || end != text.data() + text.size() || parsed < lowest || parsed > highest) return false;
  value = parsed;
  return true;
}

}  // namespace

int clamd_reply_bound(const clamd_bounds& bounds, std::uint64_t bytes_unanswered) {
  const std::uint64_t begun_mib = bytes_unanswered / mib + (bytes_unanswered % mib != 0 ? 1 : 0);
  const auto cap = static_cast<std::uint64_t>(std::max(bounds.reply_cap_s, 1));
  const auto base = static_cast<std::uint64_t>(std::max(bounds.reply_base_s, 1));
  const auto per_mib = static_cast<std::uint64_t>(std::max(bounds.reply_per_mib_s, 0));
  // Past the cap in MiB the cap is reached anyway: no product can overflow.
  return static_cast<int>(std::min(base + per_mib * std::min(begun_mib, cap), cap));
}

bool parse_clamd_bounds(std::string_view text, clamd_bounds& bounds) {
  int values[5] = {};
  for (int i = 0; i < 5; ++i) {
    const std::size_t comma = text.find(',');
    const std::string_view field = text.substr(0, comma);
    if (!parse_seconds(field, i == 3 ? 0 : 1, values[i])) return false;
    if ((comma == std::string_view::npos) != (i == 4)) return false;
    text.remove_prefix(comma == std::string_view::npos ? text.size() : comma + 1);
  }
  bounds = clamd_bounds{values[0], values[1], values[2], values[3], values[4]};
  return true;
}

std::unique_ptr<scan_backend> make_clamd_backend(const std::string& address, const clamd_bounds& bounds) {
  return std::make_unique<clamd_backend>(address, bounds);
}

}  // namespace krondell
