#include "console.h"

#include <optional>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "host.h"

namespace krondell {
namespace {

constexpr std::size_t buffer_limit = 64 * 1024;

// Code page 437, 0x80 to 0xFF.
constexpr std::array<std::string_view, 128> cp437_high = {
    "Ç", "ü", "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å", "É", "æ", "Æ", "ô", "ö", "ò",
    "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ", "á", "í", "ó", "ú", "ñ", "Ñ", "ª", "º", "¿", "⌐", "¬", "½",
    "¼", "¡", "«", "»", "░", "▒", "▓", "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐", "└", "┴",
    "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠", "═", "╬", "╧", "╨", "╤", "╥", "╙", "╘", "╒", "╓", "╫",
    "╪", "┘", "┌", "█", "▄", "▌", "▐", "▀", "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ", "Θ", "Ω", "δ", "∞", "φ",
    "ε", "∩", "≡", "±", "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·", "√", "ⁿ", "²", "■", "\u00a0"};

// Standard output as a device; a failed write is dropped, as DOS drops it.
// A terminal takes text (on Windows a console is written as UTF-16), a
// file or a pipe the bytes.
console_device standard_output_device(bool terminal) {
  const host::native_handle out = host::standard_output();
  if (terminal) return [out](std::string_view text) { host::write_terminal(out, text); };
  return [out](std::string_view bytes) { host::write_file(out, bytes.data(), bytes.size()); };
}

}  // namespace

std::string_view cp437_to_utf8(unsigned char ch) {
  static const std::array<char, 128> low = [] {
    std::array<char, 128> table{};
    for (int i = 0; i < 128; ++i) table[i] = static_cast<char>(i);
    return table;
  }();
  return ch < 0x80 ? std::string_view(&low[ch], 1) : cp437_high[ch - 0x80];
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    std::size_t follow = 0;
    std::uint32_t code = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
      follow = 1;
      code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      follow = 2;
      code = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      follow = 3;
      code = lead & 0x07u;
    } else {
      return false;
    }
    if (i + follow >= bytes.size()) return false;
    for (std::size_t k = 1; k <= follow; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0u) != 0x80u) return false;
      code = (code << 6) | (next & 0x3Fu);
    }
    if ((follow == 2 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
        (follow == 3 && (code < 0x10000 || code > 0x10FFFF)))
      return false;
    i += follow + 1;
  }
  return true;
}

namespace {

// The length of the UTF-8 sequence at the start of `bytes`; 0 when it is none.
std::size_t sequence_length(std::string_view bytes) {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  const std::size_t length = lead < 0x80                    ? 1
                             : lead >= 0xC2 && lead <= 0xDF ? 2
                             : lead >= 0xE0 && lead <= 0xEF ? 3
                             : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                            : 0;
  if (length == 0 || length > bytes.size()) return 0;
  return is_valid_utf8(bytes.substr(0, length)) ? length : 0;
}

std::string hex_escape(const char* form, unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, form, value);
  return text;
}

std::uint32_t code_point(std::string_view sequence) {
  const auto lead = static_cast<unsigned char>(sequence[0]);
  std::uint32_t code = sequence.size() == 1   ? lead
                       : sequence.size() == 2 ? lead & 0x1Fu
                       : sequence.size() == 3 ? lead & 0x0Fu
                                              : lead & 0x07u;
  for (std::size_t i = 1; i < sequence.size(); ++i)
    code = (code << 6) | (static_cast<unsigned char>(sequence[i]) & 0x3Fu);
  return code;
}

}  // namespace

std::string utf8_to_cp437(std::string_view text) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t length = sequence_length(text.substr(at));
    if (length == 0) {
      out += hex_escape("<%02X>", static_cast<unsigned char>(text[at]));
      ++at;
      continue;
    }
    const std::string_view sequence = text.substr(at, length);
    at += length;
    if (length == 1) {
      const auto byte = static_cast<unsigned char>(sequence[0]);
      if (byte < 0x20 || byte == 0x7F) {
        out += hex_escape("<%02X>", byte);
      } else {
        out += sequence;
      }
      continue;
    }
    const auto found = std::find(cp437_high.begin(), cp437_high.end(), sequence);
    if (found != cp437_high.end()) {
      out.push_back(static_cast<char>(0x80 + (found - cp437_high.begin())));
    } else {
      out += hex_escape("<U+%04X>", code_point(sequence));
    }
  }
  return out;
}

console::console(bool utf8_locale)
    : terminal_(host::is_terminal(host::standard_output())),
      utf8_(terminal_ && host::terminal_shows_utf8(utf8_locale)) {
  device_ = standard_output_device(terminal_);
}

console::console(console_device device, bool terminal, bool utf8)
    : device_(std::move(device)), terminal_(terminal), utf8_(utf8) {}

console::~console() { flush(); }

namespace {

console_device appending_to(const std::string& host_path) {
  return [path = host_path](std::string_view bytes) {
    std::optional<host::file_handle> file = host::open_file(path, host::open_kind::append_regular);
    if (!file) return;
    host::write_file(*file, bytes.data(), bytes.size());
    host::close_file(*file);
  };
}

}  // namespace

console::console(bool utf8_locale, const std::string& output_file) : console(utf8_locale) {
  if (output_file.empty()) return;
  output_file_ = output_file;
  device_ = appending_to(output_file);
  terminal_ = false;
  utf8_ = false;
}

void console::emit(std::string_view bytes) {
  if (!terminal_) {
    buffer_.append(bytes);
    if (buffer_.size() >= buffer_limit) flush();
    return;
  }
  if (!utf8_ || is_valid_utf8(bytes)) {
    send(bytes);
    return;
  }
  std::string shown;
  for (const char ch : bytes) shown.append(cp437_to_utf8(static_cast<unsigned char>(ch)));
  send(shown);
}

void console::close_open_line(std::string_view next) {
  if (!line_open_ || next.empty()) return;
  line_open_ = false;
  if (next.front() != '\n' && next.front() != '\r') emit("\n");
}

void console::write(std::string_view text) {
  close_open_line(text);
  emit(text);
}

void console::write_open(std::string_view text) {
  write(text);
  line_open_ = !text.empty() && text.back() != '\n';
}

void console::end_line() {
  if (!line_open_) return;
  line_open_ = false;
  emit("\n");
}

void console::printf(const char* format, ...) {
  char small[512];
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (length < 0) {
    va_end(copy);
    return;
  }
  if (static_cast<std::size_t>(length) < sizeof small) {
    va_end(copy);
    write(std::string_view(small, static_cast<std::size_t>(length)));
    return;
  }
  std::string large(static_cast<std::size_t>(length) + 1, '\0');
  std::vsnprintf(large.data(), large.size(), format, copy);
  va_end(copy);
  large.pop_back();
  write(large);
}

void console::put(char ch) {
  write(std::string_view(&ch, 1));
}

void console::console_put(char ch) {
  close_open_line(std::string_view(&ch, 1));
  flush();
  if (terminal_ && utf8_) {
    const std::string_view shown = cp437_to_utf8(static_cast<unsigned char>(ch));
    send(shown);
  } else {
    send(std::string_view(&ch, 1));
  }
}

void console::flush() {
  if (buffer_.empty()) return;
  send(buffer_);
  buffer_.clear();
}

}  // namespace krondell
