// A clamd that fails the way a hung, broken or merely busy one does, for
// the tests of SCAN.EXE's bounds: on a local socket of the test's own or on
// loopback TCP. It speaks the start of a session (IDSESSION, then PING and
// VERSION answered as clamd numbers them, and the encrypted archive SCAN
// sends to learn whether clamd alerts on encrypted files, known by its
// member's name and answered as by a clamd with "AlertEncrypted yes"), a
// PING on a connection of its own (answered "PONG" and the connection
// closed, as clamd does), and then misbehaves on the first file of a
// session.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace krondell::test {

class fake_clamd {
public:
  enum class behaviour {
    never_answers,      // the connection is taken (queued by the listener), not a word said
    silent_after_ping,  // PING and VERSION answered; then it reads everything and answers no file
    deaf_after_ping,    // PING and VERSION answered; then it reads nothing more of that session
    drops_each_file,    // PING and VERSION answered; the first file of each session ends it
    busy_after_ping,    // PING and VERSION answered; each file answered OK verdict_delay after it came
    hung_after_ping,    // PING and VERSION answered; from the first file on it reads what comes and
                        // answers nothing, on any connection (new ones stay queued by the listener)
    passes_encrypted,   // as a clamd without "AlertEncrypted yes": the encrypted archive answered
                        // OK, and so is each file, at once
  };

  /// Listens on the local socket at host path `socket_path`, or on a free
  /// loopback TCP port when it is empty. verdict_delay: busy_after_ping's.
  fake_clamd(behaviour how, const std::string& socket_path,
             std::chrono::milliseconds verdict_delay = std::chrono::milliseconds(0));
  ~fake_clamd();
  fake_clamd(const fake_clamd&) = delete;
  fake_clamd& operator=(const fake_clamd&) = delete;

  bool listening() const { return listening_; }
  /// What KRONDELL_CLAMD names it by: the socket path, or 127.0.0.1:port.
  const std::string& address() const { return address_; }
  /// Connections taken so far (never_answers takes none itself).
  int connections() const { return connections_; }
  /// PINGs answered on connections of their own (not in a session).
  int lone_pings() const { return lone_pings_; }

private:
  void serve();

  behaviour how_;
  std::chrono::milliseconds verdict_delay_;
  std::string address_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  bool listening_ = false;
  std::atomic<int> connections_{0};
  std::atomic<int> lone_pings_{0};
  std::thread thread_;
};

}  // namespace krondell::test
