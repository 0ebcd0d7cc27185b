// Text-mode line reader over a file holding the input, checked against a
// small model of DOS text mode: CR LF reads as LF, Ctrl-Z ends the file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_io.h"
#include "text_file.h"

namespace {

constexpr std::size_t line_size = 80;

// One folder per fuzzing process, removed when it exits.
const std::string& temp_file_path() {
  static const std::string path = [] {
    char folder[] = "/tmp/krondell-fuzz-text-XXXXXX";
    if (mkdtemp(folder) == nullptr) std::abort();
    static std::string dir = folder;
    std::atexit([] {
      std::remove((dir + "/input.txt").c_str());
      rmdir(dir.c_str());
    });
    return dir + "/input.txt";
  }();
  return path;
}

std::string text_mode_model(const std::uint8_t* data, std::size_t size) {
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    const char ch = static_cast<char>(data[i]);
    if (ch == 0x1A) break;
    if (ch == '\r' && i + 1 < size && data[i + 1] == '\n') continue;
    out.push_back(ch);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace krondell;
  const std::string& path = temp_file_path();
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) std::abort();
  if (size != 0 && std::fwrite(data, 1, size, file) != size) std::abort();
  if (std::fclose(file) != 0) std::abort();

  const std::string expected = text_mode_model(data, size);
  const bool has_nul = expected.find('\0') != std::string::npos;

  // Lines: each fits the buffer, and (when no NUL hides the length) they
  // join up to exactly the model's text.
  auto lines = text_file::open_host(path, "r");
  fuzz::require(lines != nullptr);
  std::string joined;
  char buffer[line_size];
  for (;;) {
    std::memset(buffer, 0x55, sizeof buffer);
    if (!lines->read_line(buffer, sizeof buffer)) break;
    const void* end = std::memchr(buffer, '\0', sizeof buffer);
    fuzz::require(end != nullptr);
    const std::size_t length = static_cast<std::size_t>(static_cast<const char*>(end) - buffer);
    fuzz::require(has_nul || length > 0);
    joined.append(buffer, length);
    fuzz::require(joined.size() <= expected.size());
  }
  fuzz::require(lines->read_char() == -1);
  if (!has_nul) fuzz::require(joined == expected);

  // Characters, in text mode and then in binary mode.
  auto chars = text_file::open_host(path, "r");
  fuzz::require(chars != nullptr);
  std::string seen;
  for (int ch; (ch = chars->read_char()) >= 0;) {
    fuzz::require(ch <= 0xFF);
    seen.push_back(static_cast<char>(ch));
    fuzz::require(seen.size() <= expected.size());
  }
  fuzz::require(seen == expected);

  auto raw = text_file::open_host(path, "rb");
  fuzz::require(raw != nullptr);
  std::size_t pos = 0;
  for (int ch; (ch = raw->read_char()) >= 0; ++pos) {
    fuzz::require(pos < size && ch == data[pos]);
  }
  fuzz::require(pos == size);
  return 0;
}
