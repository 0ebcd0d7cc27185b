// fsize_run BYTES PROGRAM [ARGS...]: runs PROGRAM with no file allowed to
// grow past BYTES (RLIMIT_FSIZE, inherited by the tools it starts) and
// SIGXFSZ ignored, so a write past the limit fails with EFBIG as on a full
// disk instead of killing the writer.
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace krondell {
namespace {

bool parse_bytes(const char* text, rlim_t& bytes) {
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (end == text || *end != '\0' || text[0] == '-') return false;
  bytes = static_cast<rlim_t>(value);
  return true;
}

int launch(int argc, char** argv) {
  rlim_t bytes = 0;
  if (argc < 3 || !parse_bytes(argv[1], bytes)) {
    std::fprintf(stderr, "usage: fsize_run BYTES PROGRAM [ARGS...]\n");
    return 2;
  }
  const rlimit limit{bytes, bytes};
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0 || std::signal(SIGXFSZ, SIG_IGN) == SIG_ERR) {
    std::perror("fsize_run");
    return 2;
  }
  execvp(argv[2], argv + 2);
  std::perror(argv[2]);
  return 127;
}

}  // namespace
}  // namespace krondell

int main(int argc, char** argv) { return krondell::launch(argc, argv); }
