#include "sort_lines.h"

#include <algorithm>
#include <vector>

namespace krondell {
namespace {

unsigned char key_byte(char ch) {
  const auto byte = static_cast<unsigned char>(ch);
  return (byte >= 'a' && byte <= 'z') ? static_cast<unsigned char>(byte - 'a' + 'A') : byte;
}

bool key_less(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const unsigned char x = key_byte(a[i]);
    const unsigned char y = key_byte(b[i]);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

std::vector<std::string_view> split_lines(std::string_view input) {
  const std::size_t end_of_text = input.find('\x1A');
  if (end_of_text != std::string_view::npos) input = input.substr(0, end_of_text);
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < input.size()) {
    std::size_t newline = input.find('\n', start);
    const bool last = newline == std::string_view::npos;
    if (last) newline = input.size();
    std::size_t end = newline;
    if (end > start && input[end - 1] == '\r') --end;
    lines.push_back(input.substr(start, end - start));
    start = newline + 1;
  }
  return lines;
}

}  // namespace

std::string sort_dos_text(std::string_view input, bool reverse) {
  std::vector<std::string_view> lines = split_lines(input);
  if (reverse) {
    std::stable_sort(lines.begin(), lines.end(), [](std::string_view a, std::string_view b) { return key_less(b, a); });
  } else {
    std::stable_sort(lines.begin(), lines.end(), key_less);
  }
  std::string output;
  output.reserve(input.size() + lines.size());
  for (const auto line : lines) {
    output.append(line);
    output.append("\r\n");
  }
  return output;
}

}  // namespace krondell
