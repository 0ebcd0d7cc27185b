// Texts as the DOS program read them: log lines, their 79-character pieces,
// the NUL a fixed buffer stopped at, upper case of the letters a to z.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace krondell {

class text_file;

/// True when `needle` is not empty and occurs in `haystack`.
bool contains(std::string_view haystack, std::string_view needle);

/// True when a log line (its newline aside) is a file directly in `dir`:
/// the directory's text, a backslash, and a name with no further separator.
bool in_directory(std::string_view line, std::string_view dir);

/// A line without its newline and whatever follows it.
std::string_view without_newline(std::string_view line);

/// Text up to its first NUL byte: how the fixed buffers of the DOS program
/// saw a line that holds one.
std::string_view up_to_nul(std::string_view text);

/// Every line of a text file in the pieces the DOS program read: at most 79
/// characters each, the newline included when it fits.
std::vector<std::string> read_pieces(text_file& file);

/// What is left of a text file, as its text-mode reads give it; with
/// `max_lines`, no more than that many lines.
std::string read_rest(text_file& file, std::size_t max_lines = SIZE_MAX);

/// The next piece of `text` from `at` as a 79-character line read takes it;
/// false at the end.
bool next_piece(std::string_view text, std::size_t& at, std::string& piece);

/// The letters a to z upper-cased; every other byte as it is.
std::string dos_upper_text(std::string_view text);

}  // namespace krondell
