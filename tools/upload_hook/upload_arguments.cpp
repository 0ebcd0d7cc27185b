#include "upload_arguments.h"

namespace krondell {
namespace {

bool is_blank(char ch) { return ch == ' ' || ch == '\t'; }

std::string_view skip_blanks(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  return text;
}

// The program's name: up to the next quote when it starts with one, else
// up to a blank; no backslash escapes, as the C runtime reads it.
std::string_view skip_program_name(std::string_view line) {
  if (!line.empty() && line.front() == '"') {
    const std::size_t close = line.find('"', 1);
    return close == std::string_view::npos ? std::string_view() : line.substr(close + 1);
  }
  std::size_t end = 0;
  while (end < line.size() && !is_blank(line[end])) ++end;
  return line.substr(end);
}

// One word as the C runtime splits it: blanks end it outside quotes; 2n
// backslashes before a quote are n and the quote opens or closes, 2n+1 are
// n and a quote in the word; "" inside quotes is a quote in the word.
std::string take_word(std::string_view& text) {
  std::string word;
  bool quoted = false;
  std::size_t at = 0;
  while (at < text.size() && (quoted || !is_blank(text[at]))) {
    if (text[at] == '\\') {
      std::size_t backslashes = 0;
      while (at < text.size() && text[at] == '\\') {
        ++backslashes;
        ++at;
      }
      if (at < text.size() && text[at] == '"') {
        word.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          word.push_back('"');
          ++at;
        }
      } else {
        word.append(backslashes, '\\');
      }
      continue;
    }
    if (text[at] == '"') {
      if (quoted && at + 1 < text.size() && text[at + 1] == '"') {
        word.push_back('"');
        at += 2;
        continue;
      }
      quoted = !quoted;
      ++at;
      continue;
    }
    word.push_back(text[at]);
    ++at;
  }
  text.remove_prefix(at);
  return word;
}

// The folder or the name, quoted or not; `to_end` takes an unquoted one to
// the end of the line, less the blanks there.
std::string take_raw(std::string_view& text, bool to_end) {
  if (!text.empty() && text.front() == '"') {
    const std::size_t close = text.find('"', 1);
    const std::string taken(text.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
    text.remove_prefix(close == std::string_view::npos ? text.size() : close + 1);
    return taken;
  }
  std::size_t end = 0;
  if (to_end) {
    end = text.size();
    while (end > 0 && is_blank(text[end - 1])) --end;
  } else {
    while (end < text.size() && !is_blank(text[end])) ++end;
  }
  const std::string taken(text.substr(0, end));
  text.remove_prefix(to_end ? text.size() : end);
  return taken;
}

}  // namespace

std::optional<upload_arguments> read_upload_arguments(const std::vector<std::string>& words, std::string& error) {
  if (words.size() < 3) {
    error = "usage: krondell-upload HOME SCRATCH CHAINFILE [UPLOAD-FOLDER FILENAME]";
    return std::nullopt;
  }
  const char* const roles[] = {"HOME (the folder of DIRS.TXT)", "SCRATCH (the empty folder for unpacking)",
                               "CHAINFILE (the node's chain.txt)"};
  for (std::size_t i = 0; i < 3; ++i) {
    if (words[i].empty()) {
      error = std::string(roles[i]) + " is empty";
      return std::nullopt;
    }
  }
  upload_arguments arguments{words[0], words[1], words[2], {}, {}};
  if (words.size() < 4) return arguments;
  // "%2" ends in a backslash, and the C runtime reads its \" as a quote
  // inside the word: folder and name arrive as one word, the folder's last
  // backslash gone and a quote after it. No Windows path holds a quote.
  std::vector<std::string> rest(words.begin() + 3, words.end());
  if (const std::size_t quote = rest.front().find('"'); quote != std::string::npos) {
    std::string name = rest.front().substr(quote + 1);
    name.erase(0, name.find_first_not_of(" \t"));
    rest.front().resize(quote);
    if (!name.empty()) rest.insert(rest.begin() + 1, name);
  }
  if (rest.size() >= 2) {
    arguments.folder = rest[0];
    for (std::size_t i = 1; i < rest.size(); ++i) arguments.name += (i > 1 ? " " : "") + rest[i];
  }
  return arguments;
}

std::optional<upload_arguments> read_upload_command_line(std::string_view line, std::string& error) {
  std::string_view rest = skip_blanks(skip_program_name(line));
  std::vector<std::string> words;
  for (int i = 0; i < 3 && !rest.empty(); ++i) {
    words.push_back(take_word(rest));
    rest = skip_blanks(rest);
  }
  const std::optional<upload_arguments> first = read_upload_arguments(words, error);
  if (!first || rest.empty()) return first;
  upload_arguments arguments = *first;
  std::string folder = take_raw(rest, false);
  rest = skip_blanks(rest);
  std::string name = take_raw(rest, true);
  if (!name.empty()) {
    arguments.folder = std::move(folder);
    arguments.name = std::move(name);
  }
  return arguments;
}

}  // namespace krondell
