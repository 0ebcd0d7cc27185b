// A clamd that fails the way a hung or broken one does, for the tests of
// SCAN.EXE's bounds: on a local socket of the test's own or on loopback TCP.
// It speaks only the start of a session (IDSESSION, then PING and VERSION
// answered as clamd numbers them) and then misbehaves.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace krondell::test {

class fake_clamd {
public:
  enum class behaviour {
    never_answers,      // the connection is taken (queued by the listener), not a word said
    silent_after_ping,  // PING and VERSION answered; then it reads everything and answers nothing
    deaf_after_ping,    // PING and VERSION answered; then it reads nothing more
    drops_each_file,    // PING and VERSION answered; the first file of each session ends it
  };

  /// Listens on the local socket at host path `socket_path`, or on a free
  /// loopback TCP port when it is empty.
  fake_clamd(behaviour how, const std::string& socket_path);
  ~fake_clamd();
  fake_clamd(const fake_clamd&) = delete;
  fake_clamd& operator=(const fake_clamd&) = delete;

  bool listening() const { return listening_; }
  /// What KRONDELL_CLAMD names it by: the socket path, or 127.0.0.1:port.
  const std::string& address() const { return address_; }
  /// Connections taken so far (never_answers takes none itself).
  int connections() const { return connections_; }

private:
  void serve();

  behaviour how_;
  std::string address_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  bool listening_ = false;
  std::atomic<int> connections_{0};
  std::thread thread_;
};

}  // namespace krondell::test
