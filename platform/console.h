// Standard output as the program writes it.
//
// On a terminal every write goes through at once; to a file or a pipe it is
// buffered, and flushed before a direct console write and before another
// program starts, so text stays in program order either way. On a UTF-8
// terminal (a Windows console is always one, written as UTF-16) each write
// is shown as UTF-8 when it is valid UTF-8 by itself, else byte by byte as
// code page 437 characters; files and pipes get the bytes unchanged.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace krondell {

/// Where a console's bytes go: every call writes them all.
using console_device = std::function<void(std::string_view bytes)>;

class console {
public:
  /// Standard output; whether it is a terminal is looked at once. A UTF-8
  /// locale (dos_settings::utf8_locale) shows CP437 text on a terminal.
  explicit console(bool utf8_locale);
  /// A console over another device with the given properties (tests).
  console(console_device device, bool terminal, bool utf8);
  /// Standard output as above when `output_file` is empty; else a console
  /// whose bytes are appended to that host file, made when missing: the
  /// output of a check that runs beside others, shown when it is done.
  console(bool utf8_locale, const std::string& output_file);
  ~console();
  console(const console&) = delete;
  console& operator=(const console&) = delete;

  /// One formatted write. Every message ends its line: a line left open
  /// by write_open is ended first, unless the text starts a line itself.
  void write(std::string_view text);
  /// A message that leaves its line open for what the run does next
  /// ("Reading directories ..."): the next write, printf or put ends it
  /// first, unless that text starts with a line end of its own.
  void write_open(std::string_view text);
  /// Ends a line write_open left open; nothing otherwise. Before another
  /// program writes to the same output.
  void end_line();
  void printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  /// A single character, written as a write of its own.
  void put(char ch);
  /// Direct console output: past the stream and its buffer.
  void console_put(char ch);
  void flush();

  bool is_terminal() const { return terminal_; }
  /// The host file this console appends to; empty: standard output or the
  /// device it was given.
  const std::string& output_file() const { return output_file_; }

private:
  void emit(std::string_view bytes);

  void send(std::string_view bytes) const { device_(bytes); }

  console_device device_;
  void close_open_line(std::string_view next);

  bool terminal_ = false;
  bool utf8_ = false;
  std::string output_file_;
  bool line_open_ = false;  // write_open's text is the last on its line
  std::string buffer_;
};

/// The UTF-8 form of a code page 437 byte.
std::string_view cp437_to_utf8(unsigned char ch);
/// True when the bytes are valid UTF-8 on their own.
bool is_valid_utf8(std::string_view bytes);
/// A host's UTF-8 text (a host path) as code page 437 bytes, for a file
/// read in DOS (the sysop's log): each character CP437 has becomes its byte
/// ("Café" as a DOS viewer shows it), any other is written "<U+20AC>", a
/// byte that is no UTF-8 "<E9>", and a control byte "<0A>", so no name can
/// break a line.
std::string utf8_to_cp437(std::string_view text);

}  // namespace krondell
