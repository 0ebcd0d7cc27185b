// A connected stream socket: a local socket named by a host path, or TCP
// to host:port. Errors come back as the host's own text, for the caller's
// message.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

#include "native_handle.h"

namespace krondell {

/// Why a connection was not made.
enum class socket_failure {
  none,
  no_socket,    // the host gave no socket at all
  lookup,       // the host name or port could not be looked up
  unreachable,  // nothing answered at the address
  timed_out,    // the address did not take the connection within the time given
};

class stream_socket {
public:
  /// Connects to a local socket, giving up after timeout_s seconds.
  static std::unique_ptr<stream_socket> connect_local(const std::string& path, int timeout_s, socket_failure& failure,
                                                      std::string& error);
  /// Connects over TCP to the first address of host that answers.
  static std::unique_ptr<stream_socket> connect_tcp(const std::string& host, const std::string& port, int timeout_s,
                                                    socket_failure& failure, std::string& error);
  /// The longest host path a local socket may have.
  static std::size_t local_path_limit();

  /// Takes over a connected socket (the host implementation makes them).
  explicit stream_socket(host::native_handle handle) : handle_(handle) {}
  ~stream_socket();
  stream_socket(const stream_socket&) = delete;
  stream_socket& operator=(const stream_socket&) = delete;

  /// Sends and receives give up after this many seconds of no progress.
  void set_timeout(int seconds);
  /// Sends every byte; false on error or when the peer stopped reading.
  bool send_all(const void* data, std::size_t size);
  /// Sends the bytes with the descriptor of an open file attached, as a
  /// local socket can (the peer then reads the file without needing the
  /// right to open its path); false on error or over TCP.
  bool send_with_file(const void* data, std::size_t size, std::FILE* file);
  /// Receives up to size bytes: 0 when the peer closed, -1 on error.
  long receive(void* buffer, std::size_t size);
  /// The host's text for the last failed send or receive.
  const std::string& last_error() const { return last_error_; }
  /// Whether the last failed send or receive gave up for want of progress
  /// within the timeout (and not for an error of the connection).
  bool timed_out() const { return timed_out_; }

private:
  host::native_handle handle_;
  std::string last_error_;
  bool timed_out_ = false;
};

}  // namespace krondell
