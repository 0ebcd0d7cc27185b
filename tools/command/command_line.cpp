#include "command_line.h"

namespace krondell {
namespace {

bool is_blank(char ch) { return ch == ' ' || ch == '\t'; }
bool is_redirect(char ch) { return ch == '<' || ch == '>'; }

// Reads the file name that follows a redirection operator.
std::string take_target(std::string_view text, std::size_t& pos) {
  while (pos < text.size() && is_blank(text[pos])) ++pos;
  const std::size_t start = pos;
  while (pos < text.size() && !is_blank(text[pos]) && !is_redirect(text[pos]) && text[pos] != '|') ++pos;
  return std::string(text.substr(start, pos - start));
}

}  // namespace

command_line parse_command_line(std::string_view text) {
  command_line line;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char ch = text[pos];
    if (is_blank(ch)) {
      ++pos;
      continue;
    }
    if (ch == '|') {
      line.error = "Pipes are not supported";
      return line;
    }
    if (is_redirect(ch)) {
      const bool input = ch == '<';
      ++pos;
      bool append = false;
      if (!input && pos < text.size() && text[pos] == '>') {
        append = true;
        ++pos;
      }
      std::string target = take_target(text, pos);
      if (target.empty()) {
        line.error = "Syntax error";
        return line;
      }
      if (input) {
        line.input = std::move(target);
      } else {
        line.output = std::move(target);
        line.append = append;
      }
      continue;
    }
    const std::size_t start = pos;
    while (pos < text.size() && !is_blank(text[pos]) && !is_redirect(text[pos]) && text[pos] != '|') ++pos;
    line.words.emplace_back(text.substr(start, pos - start));
  }
  return line;
}

}  // namespace krondell
