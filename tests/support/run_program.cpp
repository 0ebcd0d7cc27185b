#include "support/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>

extern char** environ;

namespace krondell::test {
namespace {

// Text kept alive for the argv and envp arrays handed to execve.
struct exec_text {
  std::vector<std::string> arguments;
  std::vector<std::string> environment;
  std::vector<char*> argv;
  std::vector<char*> envp;
};

bool named(const std::string& entry, const std::string& name) {
  return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=';
}

std::vector<std::string> environment_of(const program_call& call) {
  std::vector<std::string> entries;
  if (call.inherit_environment) {
    for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
  }
  const auto drop = [&entries](const std::string& name) {
    std::erase_if(entries, [&name](const std::string& entry) { return named(entry, name); });
  };
  for (const std::string& name : call.unset) drop(name);
  for (const auto& [name, value] : call.set) {
    drop(name);
    entries.push_back(name + "=" + value);
  }
  return entries;
}

void prepare(const program_call& call, exec_text& text) {
  text.arguments.push_back(call.argv0.empty() ? call.program : call.argv0);
  text.arguments.insert(text.arguments.end(), call.arguments.begin(), call.arguments.end());
  text.environment = environment_of(call);
  for (auto& argument : text.arguments) text.argv.push_back(argument.data());
  text.argv.push_back(nullptr);
  for (auto& entry : text.environment) text.envp.push_back(entry.data());
  text.envp.push_back(nullptr);
}

// The descriptors a child's standard streams come from; -1 keeps the parent's.
struct child_streams {
  int in = -1;
  int out = -1;
  int err = -1;
  bool err_to_out = false;
};

int open_output(const output_to& target) {
  switch (target.how) {
    case output_to::kind::discarded: return open("/dev/null", O_WRONLY | O_CLOEXEC);
    case output_to::kind::appended: return open(target.file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    case output_to::kind::replaced: return open(target.file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    default: return -1;
  }
}

// Only async-signal-safe calls from here to execve.
[[noreturn]] void become_program(const program_call& call, const exec_text& text, const child_streams& streams,
                                 int report_fd) {
  if (streams.in >= 0) dup2(streams.in, 0);
  if (streams.out >= 0) dup2(streams.out, 1);
  if (streams.err_to_out) {
    dup2(1, 2);
  } else if (streams.err >= 0) {
    dup2(streams.err, 2);
  }
  bool ready = call.folder.empty() || chdir(call.folder.c_str()) == 0;
  for (const resource_limit& limit : call.limits) {
    if (limit.resource == RLIMIT_FSIZE) signal(SIGXFSZ, SIG_IGN);
    const rlimit value = {limit.value, limit.value};
    ready = ready && setrlimit(limit.resource, &value) == 0;
  }
  if (call.timeout_seconds > 0) {
    signal(SIGALRM, SIG_DFL);
    alarm(call.timeout_seconds);  // kept across execve
  }
  if (ready) execve(call.program.c_str(), text.argv.data(), text.envp.data());
  const int error = errno == 0 ? EINVAL : errno;
  (void)!write(report_fd, &error, sizeof error);
  _exit(127);
}

// Forks and execs; false when the program never ran (the child is reaped).
bool spawn(const program_call& call, const child_streams& streams, pid_t& child) {
  exec_text text;
  prepare(call, text);
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return false;
  child = fork();
  if (child == 0) {
    close(report[0]);
    become_program(call, text, streams, report[1]);
  }
  close(report[1]);
  if (child < 0) {
    close(report[0]);
    return false;
  }
  int error = 0;
  ssize_t got = 0;
  while ((got = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  if (got > 0) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    child = -1;
    return false;
  }
  return true;
}

void close_if_open(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// A stream of the child read back by the parent.
struct reader {
  int fd = -1;
  std::string* text = nullptr;
};

void read_all(std::vector<reader> readers) {
  std::array<char, 4096> buffer{};
  while (!readers.empty()) {
    std::vector<pollfd> polled;
    for (const reader& r : readers) polled.push_back({r.fd, POLLIN, 0});
    if (poll(polled.data(), polled.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (std::size_t i = readers.size(); i-- > 0;) {
      if (polled[i].revents == 0) continue;
      const ssize_t got = read(readers[i].fd, buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR) continue;
      if (got > 0) {
        readers[i].text->append(buffer.data(), static_cast<std::size_t>(got));
        continue;
      }
      // End of file, or EIO from a terminal whose other side is closed.
      close(readers[i].fd);
      readers.erase(readers.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  for (const reader& r : readers) close(r.fd);
}

// One end read by the parent, one given to the child.
struct channel {
  int parent = -1;
  int child = -1;
};

channel open_channel(const output_to& target) {
  channel c;
  if (target.how == output_to::kind::captured) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    c = {fds[0], fds[1]};
  } else if (target.how == output_to::kind::terminal) {
    c.parent = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (c.parent < 0 || grantpt(c.parent) != 0 || unlockpt(c.parent) != 0) throw std::runtime_error("no terminal");
    c.child = open(ptsname(c.parent), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (c.child < 0) throw std::runtime_error("no terminal");
  } else {
    c.child = open_output(target);
  }
  return c;
}

void note_end(pid_t child, program_result& result) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return;
  }
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
}

// The child's ends of its streams, and the parent's ends to read.
struct stream_set {
  channel out;
  channel err;
  int in = -1;

  explicit stream_set(const program_call& call)
      : out(open_channel(call.out)),
        err(call.err.how == output_to::kind::same_as_stdout ? channel{} : open_channel(call.err)),
        in(call.null_input ? open("/dev/null", O_RDONLY | O_CLOEXEC) : -1) {}
  child_streams for_child(const program_call& call) const {
    return {in, out.child, err.child, call.err.how == output_to::kind::same_as_stdout};
  }
  void close_child_ends() {
    close_if_open(in);
    close_if_open(out.child);
    close_if_open(err.child);
  }
};

}  // namespace

program_result run_program(const program_call& call) {
  stream_set streams(call);
  program_result result;
  pid_t child = -1;
  result.started = spawn(call, streams.for_child(call), child);
  streams.close_child_ends();
  std::vector<reader> readers;
  if (streams.out.parent >= 0) readers.push_back({streams.out.parent, &result.out});
  if (streams.err.parent >= 0) readers.push_back({streams.err.parent, &result.err});
  if (!result.started) {
    for (const reader& r : readers) close(r.fd);
    return result;
  }
  read_all(std::move(readers));
  note_end(child, result);
  return result;
}

pid_t start_program(const program_call& call) {
  const auto read_back = [](const output_to& target) {
    return target.how == output_to::kind::captured || target.how == output_to::kind::terminal;
  };
  if (read_back(call.out) || read_back(call.err)) throw std::invalid_argument("start_program cannot capture output");
  stream_set streams(call);
  pid_t child = -1;
  const bool started = spawn(call, streams.for_child(call), child);
  streams.close_child_ends();
  return started ? child : -1;
}

}  // namespace krondell::test
