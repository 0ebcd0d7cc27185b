// Fixed-capacity text buffers for DOS paths and lines.
//
// The system keeps its paths in 81-character buffers (80 characters and a
// terminator). A truncated path names another file, so every append here
// reports whether it fitted instead of cutting silently; on failure the text
// is left as it was.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace krondell {

/// Size of a DOS path buffer: 80 characters and a terminator.
constexpr std::size_t path_size = 81;

template <std::size_t Capacity>
class fixed_string {
  static_assert(Capacity >= 1);

public:
  fixed_string() { text_[0] = '\0'; }

  /// Largest length the buffer holds (one byte is the terminator).
  static constexpr std::size_t max_length() { return Capacity - 1; }

  const char* c_str() const { return text_.data(); }
  char* data() { return text_.data(); }
  std::size_t size() const { return std::strlen(text_.data()); }
  bool empty() const { return text_[0] == '\0'; }
  std::string_view view() const { return std::string_view(text_.data(), size()); }
  char operator[](std::size_t index) const { return index < Capacity ? text_[index] : '\0'; }

  void clear() { text_[0] = '\0'; }

  /// Replaces the text; false (and unchanged) when it does not fit.
  bool assign(std::string_view text) {
    if (text.size() > max_length()) return false;
    std::memcpy(text_.data(), text.data(), text.size());
    text_[text.size()] = '\0';
    return true;
  }

  /// Appends; false (and unchanged) when the result does not fit.
  bool append(std::string_view text) {
    const std::size_t length = size();
    if (text.size() > max_length() - length) return false;
    std::memcpy(text_.data() + length, text.data(), text.size());
    text_[length + text.size()] = '\0';
    return true;
  }

  bool append(char ch) { return append(std::string_view(&ch, 1)); }

  friend bool operator==(const fixed_string& a, std::string_view b) { return a.view() == b; }

private:
  std::array<char, Capacity> text_{};
};

using path_buffer = fixed_string<path_size>;

/// Upper-cases the letters a to z only; every other byte stays as it is.
inline char dos_upper(char ch) { return (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch; }

inline void upper_case_in_place(char* text) {
  for (; *text != '\0'; ++text) *text = dos_upper(*text);
}

}  // namespace krondell
