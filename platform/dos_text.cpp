/*
 * Cuts and tests log text as a program with 80-byte line buffers would see it. read_pieces does
 * the cutting on an open file and next_piece on text in memory, where the caller's offset carries
 * the position between calls.
 */
#include "dos_text.h"

#include "fixed_string.h"
#include "text_file.h"

namespace krondell {

bool contains(std::string_view haystack, std::string_view needle) {
  return !needle.empty() && haystack.find(needle) != std::string_view::npos;
}

std::string_view without_newline(std::string_view line) {
  const std::size_t newline = line.find('\n');
  return newline == std::string_view::npos ? line : line.substr(0, newline);
}

bool in_directory(std::string_view line, std::string_view dir) {
  line = without_newline(line);
  // Ensures a name of at least one character follows the backslash and keeps line[dir.size()] in
  // range. `dir` comes without a trailing backslash: "C:\DL" accepts "C:\DL\A.ZIP" but not
  // "C:\DL\SUB\A.ZIP".
  if (dir.empty() || line.size() <= dir.size() + 1) return false;
  if (line.substr(0, dir.size()) != dir || line[dir.size()] != '\\') return false;
  return line.find_first_of("\\/", dir.size() + 1) == std::string_view::npos;
}

std::string_view up_to_nul(std::string_view text) {
  const std::size_t nul = text.find('\0');
  return nul == std::string_view::npos ? text : text.substr(0, nul);
}

std::vector<std::string> read_pieces(text_file& file) {
  std::vector<std::string> pieces;
  path_buffer piece;
  while (file.read_line(piece.data(), path_size - 1)) pieces.emplace_back(piece.view());
  return pieces;
}

std::string read_rest(text_file& file, std::size_t max_lines) {
  std::string rest;
  std::size_t lines = 0;
  // The line count is tested before reading, so nothing past the last wanted newline is consumed.
  for (int ch; lines < max_lines && (ch = file.read_char()) >= 0;) {
    rest.push_back(static_cast<char>(ch));
    if (ch == '\n') ++lines;
  }
  return rest;
}

bool next_piece(std::string_view text, std::size_t& at, std::string& piece) {
  if (at >= text.size()) return false;
  constexpr std::size_t longest = path_size - 2;  // what a read into an 80-byte buffer takes
  const std::size_t newline = text.find('\n', at);
  std::size_t end = newline == std::string_view::npos ? text.size() : newline + 1;
  if (end - at > longest) end = at + longest;
  // A NUL shortens the piece but not the advance, so a piece may be empty while the result is
  // true. A 100-character line with its newline gives pieces of 79 and 22.
  piece.assign(up_to_nul(text.substr(at, end - at)));
  at = end;
  return true;
}

std::string dos_upper_text(std::string_view text) {
  std::string upper(text);
  for (char& ch : upper) ch = dos_upper(ch);
  return upper;
}

}  // namespace krondell
