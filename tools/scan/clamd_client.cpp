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
// Every wait is bounded (clamd_bounds). The connect and the PING of the
// start take a few seconds at most. A file may take clamd minutes (a big
// or deeply nested upload), so a reply's silence alone does not fail it:
// after a short wait clamd is asked, on a connection of its own, whether it
// is alive. clamd's one receive thread reads every connection and answers
// PING itself, with no thread of its pool, so a clamd that is scanning
// answers at once; it is then waited for, and asked again as often, up to
// a patience of a base plus so much a MiB of the files it holds unanswered.
// A clamd that answers nothing there has hung. One that has hung, has used
// up its patience, has taken nothing of what is sent for the short wait,
// cannot be reached again, or drops two sessions of one file each in a row
// has failed for the scan: its unanswered files and every file after them
// are errors with the reason, never sent to it again.
//
// The clamd.conf must say "AlertEncrypted yes" and "AlertExceedsMax yes"
// (clamd passes encrypted archives and files past its limits as OK
// otherwise), and StreamMaxLength must cover the largest upload for TCP.
// Whether it alerts on encrypted files is asked at the start of each scan:
// a tiny encrypted ZIP (encryption_probe.h) goes down the session after
// PING and VERSION, and a clamd that answers it OK has the report and the
// screen say so, with the setting to change.
#include "scan_core.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>

#include "encryption_probe.h"
#include "host_paths.h"
#include "regular_file.h"
#include "stream_socket.h"

namespace krondell {
namespace {

constexpr std::size_t chunk_size = 64 * 1024;
constexpr std::size_t reply_max = 64 * 1024;
constexpr std::uint64_t mib = 1024 * 1024;
// Commands sent ahead of their replies. clamd's receive thread, the one
// that answers PING, waits whenever it hands a file to a full queue (one
// session's files may fill half of MaxQueue, 100 by default) until one of
// the pool's threads is done: meanwhile a busy clamd answers no PING and
// looks hung. 32 in flight leave at most 22 waiting behind clamd's default
// ten threads, well below 50; a clamd that other clients fill to that point
// is taken as hung, and the check is retried later. (10,000 small files
// take as long with 16, 32 or 64 in flight.)
constexpr std::size_t pipeline_window = 32;
// Files opened at once: enough to keep clamd's threads busy while more
// are sent.
constexpr std::size_t batch_files = 256;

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

// Whole seconds left until a time (rounded up, so a wait of them reaches it).
int seconds_until(steady::time_point when) {
  const auto left = std::chrono::ceil<std::chrono::seconds>(when - steady::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, std::numeric_limits<int>::max()));
}

// Whole seconds gone since a time.
int seconds_since(steady::time_point when) {
  return static_cast<int>(std::chrono::floor<std::chrono::seconds>(steady::now() - when).count());
}

std::unique_ptr<stream_socket> open_socket(const clamd_address& address, int timeout_s, socket_failure& failure,
                                           std::string& reason) {
  return address.local ? stream_socket::connect_local(address.path, timeout_s, failure, reason)
                       : stream_socket::connect_tcp(address.host, address.port, timeout_s, failure, reason);
}

// Connects within timeout_s; message says why not, naming the address as
// the sysop gave it.
std::unique_ptr<stream_socket> connect_to(const clamd_address& address, const std::string& where, int timeout_s,
                                          std::string& message) {
  socket_failure failure = socket_failure::none;
  std::string reason;
  auto socket = open_socket(address, timeout_s, failure, reason);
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

  // Bytes held in memory, streamed as a file is over TCP.
  bool send_bytes(std::string_view bytes, unsigned& id, std::string& message) {
    static constexpr char command[] = "zINSTREAM";
    std::string sent(command, sizeof command);
    const auto length = static_cast<std::uint32_t>(bytes.size());
    for (const int shift : {24, 16, 8, 0}) sent.push_back(static_cast<char>((length >> shift) & 0xFF));
    sent += bytes;
    sent.append(4, '\0');  // the zero length that ends the stream
    if (!socket_->send_all(sent.data(), sent.size())) return lost("clamd stopped listening", message);
    id = ++sent_;
    return true;
  }

  /// What a wait for the next reply came to.
  enum class heard {
    reply,    // a reply, in id and text
    nothing,  // nothing in the time given; the session goes on
    ended,    // the connection ended, or clamd said what is no reply (message says which)
  };

  // Waits up to wait_s seconds for the next reply.
  heard wait_reply(int wait_s, unsigned& id, std::string& text, std::string& message) {
    const steady::time_point deadline = steady::now() + std::chrono::seconds(wait_s);
    for (;;) {
      if (take_reply(id, text, message)) return heard::reply;
      if (!usable_) return heard::ended;
      const int left_s = seconds_until(deadline);
      if (left_s <= 0) return heard::nothing;
      if (!receive_more(left_s, message)) return usable_ ? heard::nothing : heard::ended;
    }
  }

  /// clamd is not to be waited for again, for the reason given.
  void give_up(std::string reason, std::string& message) {
    usable_ = false;
    hung_ = true;
    message = std::move(reason);
  }

  bool usable() const { return usable_; }
  /// This side cut a stream off half way: nothing more will be answered.
  bool cut_off() const { return cut_off_; }
  /// clamd let a bound run out, or answered nothing anywhere: it is not to
  /// be waited for again.
  bool hung() const { return hung_; }

private:
  bool lost(const char* what, std::string& message) {
    usable_ = false;
    if (socket_->timed_out()) {
      hung_ = true;
      cut_off_ = true;  // whatever it holds, it is not reading: no reply is waited for
      message = "clamd at " + where_ + " did not read what was sent in " + seconds_text(send_bound_s_);
    } else {
      message = with_reason(what, socket_->last_error());
    }
    return false;
  }

  // A whole reply received so far, taken off what came in; a reply that is
  // not "<n>: <text>" ends the session.
  bool take_reply(unsigned& id, std::string& text, std::string& message) {
    const std::size_t end = pending_.find('\0');
    if (end == std::string::npos) return false;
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

  // More of what clamd sends, within bound_s seconds. False when nothing
  // came in that time (the session still usable) or the connection ended.
  bool receive_more(int bound_s, std::string& message) {
    char buffer[4096];
    socket_->set_timeout(bound_s);
    const long got = socket_->receive(buffer, sizeof buffer);
    socket_->set_timeout(send_bound_s_);
    if (got < 0 && socket_->timed_out()) return false;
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
    // One buffer for every file of the session.
    if (chunk_.empty()) chunk_.resize(4 + chunk_size);
    std::vector<unsigned char>& chunk = chunk_;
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
  std::vector<unsigned char> chunk_;
  unsigned sent_ = 0;
  int send_bound_s_ = 0;
  bool usable_ = true;
  bool cut_off_ = false;
  bool hung_ = false;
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
      if (hung_) {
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

  std::size_t batch_size() const override { return batch_files; }

  std::string failure() const override { return failure_; }

  std::string warning() const override { return warning_; }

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

  // The PING, VERSION and encryption probe of the start, each answered
  // within the PING bound.
  bool greet(std::string& message) {
    unsigned ping = 0;
    unsigned version = 0;
    unsigned probe = 0;
    if (!session_->send_command("zPING", ping, message) || !session_->send_command("zVERSION", version, message) ||
        !session_->send_bytes(encryption_probe_archive(), probe, message))
      return false;
    std::string reply_text;
    unsigned id = 0;
    for (int replies = 0; replies < 3; ++replies) {
      const clamd_session::heard heard = session_->wait_reply(bounds_.ping_s, id, reply_text, message);
      if (heard == clamd_session::heard::nothing)
        session_->give_up("clamd at " + text_ + " did not answer PING in " + seconds_text(bounds_.ping_s), message);
      if (heard != clamd_session::heard::reply) return false;
      if (id == ping && reply_text.substr(0, 4) != "PONG") {
        message = "clamd did not answer PING: " + reply_text.substr(0, 80);
        return false;
      }
      if (id == version) version_ = reply_text;
      if (id == probe) take_probe_answer(reply_text);
    }
    return true;
  }

  // What clamd said of the encrypted probe: an alert is as it should be;
  // OK, or anything else, is said in the report of every scan it does.
  void take_probe_answer(std::string_view reply) {
    const file_verdict verdict = verdict_of(reply);
    if (verdict.result == file_verdict::kind::found && is_encrypted_alert(verdict.detail)) {
      warning_.clear();
    } else if (verdict.result == file_verdict::kind::clean) {
      warning_ = no_encrypted_alert_warning;
    } else {
      warning_ = "clamd gave no alert for an encrypted test archive (" + verdict.detail.substr(0, 80) +
                 "): check AlertEncrypted yes in its clamd.conf";
    }
  }

  // clamd has failed for the scan: these files and all later ones get the
  // reason, and nothing more is sent to it.
  void fail(const std::string& message, const std::vector<std::size_t>& left, std::vector<file_verdict>& verdicts) {
    failure_ = message;
    session_.reset();
    for (const std::size_t index : left) verdicts[index] = error_verdict(message);
  }

  // The next reply of the session while the files clamd holds unanswered
  // have this many bytes. Silence for the check bound has clamd asked, on a
  // second connection, whether it is alive: alive, it is scanning and is
  // waited for on, asked again as often, up to its patience; not alive, it
  // has hung and is given up at once, whatever it holds.
  bool await_reply(std::uint64_t bytes_unanswered, unsigned& id, std::string& text, std::string& message) {
    const int patience_s = clamd_reply_bound(bounds_, bytes_unanswered);
    const steady::time_point start = steady::now();
    const steady::time_point patience_ends = start + std::chrono::seconds(patience_s);
    bool answered_ping = false;
    for (;;) {
      const int left_s = seconds_until(patience_ends);
      if (left_s <= 0) {
        session_->give_up(not_answered_in(patience_s) + (answered_ping ? ", though it answered PING" : ""), message);
        return false;
      }
      switch (session_->wait_reply(std::min(left_s, check_s()), id, text, message)) {
        case clamd_session::heard::reply: return true;
        case clamd_session::heard::ended: return false;
        case clamd_session::heard::nothing: break;
      }
      if (seconds_until(patience_ends) <= 0) continue;  // given up above, with the patience
      const int silent_s = seconds_since(start);
      std::string why;
      if (!answers_ping(why)) {
        session_->give_up(not_answered_in(silent_s) + why, message);
        return false;
      }
      answered_ping = true;
    }
  }

  std::string not_answered_in(int seconds) const {
    return "clamd at " + text_ + " did not answer in " + seconds_text(seconds);
  }

  int check_s() const { return std::max(bounds_.check_s, 1); }

  // Whether clamd answers PING on a connection of its own within the
  // start's bounds; why not (", nor ...") otherwise.
  bool answers_ping(std::string& why) {
    socket_failure failure = socket_failure::none;
    std::string reason;
    const std::unique_ptr<stream_socket> socket = open_socket(address_, bounds_.connect_s, failure, reason);
    if (!socket) {
      why = failure == socket_failure::timed_out ? ", nor take a new connection in " + seconds_text(bounds_.connect_s)
                                                 : with_reason(", nor take a new connection", reason);
      return false;
    }
    why = ", nor PING on a new connection in " + seconds_text(bounds_.ping_s);
    socket->set_timeout(bounds_.ping_s);
    static constexpr char ping[] = "zPING";  // with its NUL; outside a session the reply is "PONG\0"
    if (!socket->send_all(ping, sizeof ping)) return false;
    const steady::time_point deadline = steady::now() + std::chrono::seconds(bounds_.ping_s);
    std::string reply;
    char buffer[64];
    while (reply.find('\0') == std::string::npos && reply.size() < sizeof buffer) {
      const int left_s = seconds_until(deadline);
      if (left_s <= 0) return false;
      socket->set_timeout(left_s);
      const long got = socket->receive(buffer, sizeof buffer);
      if (got <= 0) return false;
      reply.append(buffer, static_cast<std::size_t>(got));
    }
    if (reply.compare(0, 5, std::string("PONG\0", 5)) == 0) return true;
    why = ", and answered PING with: " + reply.substr(0, reply.find('\0')).substr(0, 80);
    return false;
  }

  // clamd takes in what is sent at once while it is alive (its receive
  // thread does nothing slow), and a clamd that stopped reading cannot
  // answer PING either: a stall of the check bound fails it with no
  // second question.
  int send_bound_s(std::uint64_t bytes_unanswered) const {
    return std::min(check_s(), clamd_reply_bound(bounds_, bytes_unanswered));
  }

  // Sends the waiting files with at most window unanswered and takes the
  // replies as they come; returns the files left without a verdict when
  // the session ended, message saying why (hung_ set when clamd is not to
  // be waited for again).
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
        session_->send_bound(send_bound_s(flight.bytes + sizes[index]));
        const bool sent = session_->send_file(files[index].stream, address_.local, id, message);
        if (id != 0) flight.add(id, index, sizes[index]);
        if (id != 0 || sent) ++next;
        if (!sent) sending = false;  // what clamd already answered can still be read
      }
      if (flight.files.empty() || session_->cut_off()) break;
      unsigned id = 0;
      std::string text;
      if (!await_reply(flight.bytes, id, text, message)) break;
      const std::size_t index = flight.take(id);
      if (index < verdicts.size()) verdicts[index] = verdict_of(text);
    }
    hung_ = session_->hung();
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
  std::string warning_;
  bool started_ = false;
  bool hung_ = false;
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
  // connect, ping, base, per_mib, cap, and the check bound when given.
  int values[6] = {};
  std::size_t count = 0;
  for (bool more = true; more; ++count) {
    const std::size_t comma = text.find(',');
    more = comma != std::string_view::npos;
    if (count == std::size(values) || !parse_seconds(text.substr(0, comma), count == 3 ? 0 : 1, values[count]))
      return false;
    text.remove_prefix(more ? comma + 1 : text.size());
  }
  if (count < 5) return false;
  const int check_s = count == 6 ? values[5] : clamd_bounds{}.check_s;
  bounds = clamd_bounds{values[0], values[1], values[2], values[3], values[4], check_s};
  return true;
}

std::unique_ptr<scan_backend> make_clamd_backend(const std::string& address, const clamd_bounds& bounds) {
  return std::make_unique<clamd_backend>(address, bounds);
}

}  // namespace krondell
