/*
 * Waits on a pidfd, which also works for processes that are not this one's children, and falls
 * back on the state in /proc when the pidfd gives no answer.
 */
#include "support/process_end.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "support/host_files.h"

namespace krondell::test {
namespace {

// Its state letter in /proc; '\0' when it is gone.
char process_state(std::int64_t id) {
  std::ifstream stat("/proc/" + std::to_string(id) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The name stands in parentheses and may itself hold spaces or ')', so the last ')' is sought:
  // "12 (a) b) S 1" gives 'S'.
  const std::size_t name_end = text.rfind(')');
  if (name_end == std::string::npos || name_end + 2 >= text.size()) return '\0';
  return text[name_end + 2];
}

bool ended(std::int64_t id) {
  const char state = process_state(id);
  return state == '\0' || state == 'Z' || state == 'X';
}

}  // namespace

bool process_ends_within(std::int64_t id, int limit_ms) {
  if (id <= 0) return false;
  const int handle = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(id), 0));
  // ESRCH means the process is already gone; after any other error /proc is looked at once,
  // without waiting.
  if (handle < 0) return errno == ESRCH || ended(id);
  pollfd watch{handle, POLLIN, 0};
  int ready = 0;
  do {
    ready = poll(&watch, 1, limit_ms);
  } while (ready < 0 && errno == EINTR);
  close(handle);
  return ready > 0 || ended(id);
}

std::int64_t number_in_file(const std::string& path) {
  const std::string text = read_host_file(path);
  return std::strtoll(text.c_str(), nullptr, 10);
}

}  // namespace krondell::test
