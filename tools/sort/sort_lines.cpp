#include "sort_lines.h"

#include <algorithm>
#include <vector>

#include "dos_collation.h"

namespace krondell {
namespace {

bool key_less(std::string_view a, std::string_view b) { return dos_collates_before(a, b); }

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
