/*
 * Writes bytes as text, three bytes to four characters of six bits each. uuencoded and xxencoded
 * share counted and differ in the alphabet and the line before "end"; begin_base64 and mime_mail
 * wrap base64_lines in their own header and closing lines. base64_lines leaves its last line open,
 * so both wrappers add that line end themselves.
 */
#include "support/text_encoders.h"

namespace krondell::test {
namespace {

constexpr std::string_view xx_alphabet = "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr std::string_view base64_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// One line of either form: the count, then four characters for each three
// bytes (the last group filled with zero bits).
std::string counted_line(std::string_view bytes, bool xx) {
  // In the uu form 1 is '!' and 63 is '_'; 0 would be a space, so a backquote stands in for it.
  const auto symbol = [xx](unsigned value) {
    return xx ? xx_alphabet[value] : static_cast<char>(value == 0 ? '`' : value + 0x20);
  };
  std::string line;
  // The count is of real bytes, which lets a reader drop the zero fill. It must stay below 64 to
  // fit one symbol; a full line of 45 starts with 'M' in the uu form.
  line.push_back(symbol(static_cast<unsigned>(bytes.size())));
  for (std::size_t at = 0; at < bytes.size(); at += 3) {
    // "Cat" is 0x436174, split into 16, 54, 5 and 52, which uuencodes as 0V%T.
    unsigned bits = 0;
    for (std::size_t i = 0; i < 3; ++i)
      bits = bits << 8 | (at + i < bytes.size() ? static_cast<unsigned char>(bytes[at + i]) : 0U);
    for (int shift = 18; shift >= 0; shift -= 6) line.push_back(symbol(bits >> shift & 63U));
  }
  return line;
}

std::string counted(std::string_view name, std::string_view data, std::string_view eol, bool xx) {
  std::string text = "begin 644 ";
  text.append(name).append(eol);
  // Empty data makes no line here, so the closing zero-count line follows "begin" directly.
  for (std::size_t at = 0; at < data.size(); at += 45) text.append(counted_line(data.substr(at, 45), xx)).append(eol);
  text.append(xx ? "+" : "`").append(eol).append("end").append(eol);
  return text;
}

}  // namespace

std::string uuencoded(std::string_view name, std::string_view data, std::string_view eol) {
  return counted(name, data, eol, false);
}

std::string xxencoded(std::string_view name, std::string_view data, std::string_view eol) {
  return counted(name, data, eol, true);
}

std::string base64_lines(std::string_view data, std::size_t line, std::string_view eol) {
  std::string flat;
  for (std::size_t at = 0; at < data.size(); at += 3) {
    unsigned bits = 0;
    const std::size_t have = std::min<std::size_t>(3, data.size() - at);
    for (std::size_t i = 0; i < 3; ++i) bits = bits << 8 | (i < have ? static_cast<unsigned char>(data[at + i]) : 0U);
    // n bytes fill n + 1 characters and '=' takes the rest: a lone 'M' gives "TQ==".
    for (std::size_t i = 0; i < 4; ++i) flat += i <= have ? base64_alphabet[bits >> (18 - 6 * i) & 63U] : '=';
  }
  std::string text;
  // `line` must not be 0, or `at` would never advance. The break goes before each line but the
  // first.
  for (std::size_t at = 0; at < flat.size(); at += line) {
    if (at > 0) text += eol;
    text += flat.substr(at, line);
  }
  return text;
}

std::string begin_base64(std::string_view name, std::string_view data, std::string_view eol) {
  return "begin-base64 644 " + std::string(name) + std::string(eol) + base64_lines(data, 60, eol) + std::string(eol) +
         "====" + std::string(eol);
}

// Two line ends in a row close a block of headers. The name goes between the quotes unescaped, so
// it should hold no quote itself.
std::string mime_mail(std::string_view name, std::string_view data, std::string_view eol) {
  const std::string e(eol);
  return "From: someone@example.org" + e + "To: sysop@example.org" + e + "Subject: the file" + e + "MIME-Version: 1.0" +
         e + "Content-Type: multipart/mixed; boundary=\"XyZ\"" + e + e +
         "This is a multi-part message in MIME format." + e + "--XyZ" + e + "Content-Type: text/plain" + e + e +
         "Here it is." + e + "--XyZ" + e + "Content-Type: application/octet-stream;" + e + "\tname=\"" +
         std::string(name) + "\"" + e + "Content-Transfer-Encoding: base64" + e +
         "Content-Disposition: attachment; filename=\"" + std::string(name) + "\"" + e + e +
         base64_lines(data, 76, eol) + e + "--XyZ--" + e;
}

}  // namespace krondell::test
