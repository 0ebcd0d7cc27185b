// Command interpreter's line parser.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "command_line.h"
#include "fuzz_io.h"

namespace {

bool clean_word(std::string_view word) {
  return !word.empty() && word.find_first_of(" \t<>|") == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace krondell;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const command_line line = parse_command_line(text);
  if (!line.error.empty()) return 0;
  for (const std::string& word : line.words) fuzz::require(clean_word(word));
  if (!line.input.empty()) fuzz::require(clean_word(line.input));
  if (!line.output.empty()) fuzz::require(clean_word(line.output));
  if (line.append) fuzz::require(!line.output.empty());
  std::size_t total = 0;
  for (const std::string& word : line.words) total += word.size();
  fuzz::require(total + line.input.size() + line.output.size() <= size);
  return 0;
}
