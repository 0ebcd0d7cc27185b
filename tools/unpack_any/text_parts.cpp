#include "text_parts.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <optional>

namespace krondell {
namespace {

constexpr std::size_t read_block = 64 * 1024;
constexpr std::string_view xx_alphabet = "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr std::string_view base64_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// One line of the text: its bytes less the line end, where it starts and
// where the next one does. A line longer than text_line_max comes back
// empty, marked too long: nothing of it is kept.
struct text_line {
  std::string_view bytes;
  std::uint64_t start = 0;
  std::uint64_t next = 0;
  std::uint64_t number = 0;
  bool too_long = false;
};

// Lines from `start` up to `end` of a source, through one block-sized
// buffer: a text of any size costs one read of it.
class line_reader {
public:
  line_reader(random_source& source, std::uint64_t start, std::uint64_t end)
      : source_(source), at_(start), end_(std::min(end, source.size())) {}

  bool next(text_line& line) {
    if (pos_ == len_ && !refill()) return false;
    line = {};
    line.start = base_ + pos_;
    line.number = ++number_;
    for (;;) {
      const auto* from = buffer_.data() + pos_;
      const auto* newline = static_cast<const std::uint8_t*>(std::memchr(from, '\n', len_ - pos_));
      const std::size_t length = newline != nullptr ? static_cast<std::size_t>(newline - from) : len_ - pos_;
      const bool at_end = newline == nullptr && at_ == end_;
      if (newline != nullptr || at_end || length > text_line_max) {
        if (!line.too_long && length <= text_line_max) {
          line.bytes = std::string_view(reinterpret_cast<const char*>(from), length);
          if (!line.bytes.empty() && line.bytes.back() == '\r') line.bytes.remove_suffix(1);
        } else {
          line.too_long = true;
        }
        if (newline != nullptr || at_end) {
          pos_ += length + (newline != nullptr ? 1 : 0);
          line.next = base_ + pos_;
          return true;
        }
        // A long line: passed over block by block up to its end.
        pos_ = len_;
        line.too_long = true;
        if (!refill()) {
          line.next = base_ + pos_;
          return true;
        }
        continue;
      }
      // The line goes on past the buffer: keep its start, read on.
      if (!refill()) {
        pos_ = len_;
        line.next = base_ + pos_;
        line.too_long = true;
        return true;
      }
    }
  }

private:
  // Moves what is left to the front and reads on; false when nothing more.
  bool refill() {
    if (at_ >= end_) return false;
    const std::size_t kept = len_ - pos_;
    std::memmove(buffer_.data(), buffer_.data() + pos_, kept);
    base_ += pos_;
    pos_ = 0;
    const std::size_t room = buffer_.size() - kept;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(room, end_ - at_));
    const std::size_t got = source_.read_at(at_, buffer_.data() + kept, want);
    len_ = kept + got;
    at_ += got;
    if (got < want) at_ = end_;  // a read error or a file cut short: the end
    return got != 0;
  }

  random_source& source_;
  std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(read_block + text_line_max + 1);
  std::uint64_t at_;  // next offset to read
  std::uint64_t end_;
  std::uint64_t base_ = at_;  // offset of buffer_[0]
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  std::uint64_t number_ = 0;
};

char lower(char ch) {
  return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
}

bool starts_case_blind(std::string_view text, std::string_view start) {
  if (text.size() < start.size()) return false;
  for (std::size_t i = 0; i < start.size(); ++i)
    if (lower(text[i]) != start[i]) return false;
  return true;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

int uu_value(char ch) {
  return ch >= 0x20 && ch <= 0x60 ? (ch - 0x20) & 0x3f : -1;
}

int xx_value(char ch) {
  const std::size_t at = xx_alphabet.find(ch);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

int base64_value(char ch) {
  const std::size_t at = base64_alphabet.find(ch);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

// Decodes the lines of one part, counting what comes out and handing it
// to an output when there is one.
class part_decoder {
public:
  enum class line_kind { data, zero, end, other };

  part_decoder(text_encoding encoding, bool mime, byte_output* out) : encoding_(encoding), mime_(mime), out_(out) {}

  // What the line is to this part. `strict`: the first line after a
  // "begin", which must be data of the encoding as its encoder writes it.
  line_kind take(std::string_view line, bool strict) {
    if (encoding_ == text_encoding::base64) return take_base64(line, strict);
    if (trimmed(line) == "end") return line_kind::end;
    const bool uu = encoding_ == text_encoding::uuencode;
    const int count = line.empty() ? 0 : uu ? uu_value(line[0]) : xx_value(line[0]);
    // The zero-length line; a mailer may strip its lone space.
    if (count == 0 && line.size() <= 2) {
      zero_seen_ = true;
      return line_kind::zero;
    }
    // After the zero-length line only "end" belongs to the part.
    if (count <= 0 || zero_seen_) return line_kind::other;
    const std::string_view chars = line.substr(1);
    const std::size_t needed = (static_cast<std::size_t>(count) + 2) / 3 * 4;
    // Encoders may add a check character; a mailer may strip the spaces
    // that end a uuencoded line (they are zero bits, and read so here).
    if (chars.size() > needed + 2) return line_kind::other;
    if ((strict || !uu) && (chars.size() < needed || chars.size() > needed + 1)) return line_kind::other;
    std::array<std::uint8_t, 64> bytes{};
    std::size_t made = 0;
    for (std::size_t group = 0; group < needed; group += 4) {
      std::uint32_t bits = 0;
      for (std::size_t i = 0; i < 4; ++i) {
        const char ch = group + i < chars.size() ? chars[group + i] : (uu ? ' ' : '+');
        const int value = uu ? uu_value(ch) : xx_value(ch);
        if (value < 0) return line_kind::other;
        bits = bits << 6 | static_cast<std::uint32_t>(value);
      }
      for (int shift = 16; shift >= 0 && made < static_cast<std::size_t>(count); shift -= 8)
        bytes[made++] = static_cast<std::uint8_t>(bits >> shift);
    }
    for (std::size_t i = needed; i < chars.size(); ++i)
      if ((uu ? uu_value(chars[i]) : xx_value(chars[i])) < 0) return line_kind::other;
    emit(bytes.data(), made);
    return line_kind::data;
  }

  // Whether the data stopped on a whole base64 quantum (the uu forms
  // always do).
  bool whole() const { return encoding_ != text_encoding::base64 || held_ == 0; }
  std::uint64_t size() const { return size_; }
  bool refused() const { return refused_; }

private:
  line_kind take_base64(std::string_view line, bool strict) {
    line = trimmed(line);
    if (!mime_ && line == "====") return line_kind::end;
    if (line.empty()) return line_kind::other;
    if (padded_) return line_kind::other;  // data after the padding
    if (strict && line.size() % 4 != 0) return line_kind::other;
    std::size_t pads = 0;
    for (const char ch : line) {
      if (ch == '=') {
        ++pads;
        continue;
      }
      if (pads > 0 || base64_value(ch) < 0) return line_kind::other;
    }
    if (pads > 2 || (pads > 0 && (held_ + line.size()) % 4 != 0)) return line_kind::other;
    std::array<std::uint8_t, text_line_max> bytes{};
    std::size_t made = 0;
    for (const char ch : line) {
      if (ch == '=') break;
      bits_ = bits_ << 6 | static_cast<std::uint32_t>(base64_value(ch));
      if (++held_ == 4) {
        bytes[made++] = static_cast<std::uint8_t>(bits_ >> 16);
        bytes[made++] = static_cast<std::uint8_t>(bits_ >> 8);
        bytes[made++] = static_cast<std::uint8_t>(bits_);
        held_ = 0;
        bits_ = 0;
      }
    }
    if (pads > 0) {
      // "xx==" gives one byte, "xxx=" two.
      if (held_ == 2) bytes[made++] = static_cast<std::uint8_t>(bits_ >> 4);
      if (held_ == 3) {
        bytes[made++] = static_cast<std::uint8_t>(bits_ >> 10);
        bytes[made++] = static_cast<std::uint8_t>(bits_ >> 2);
      }
      held_ = 0;
      bits_ = 0;
      padded_ = true;
    }
    emit(bytes.data(), made);
    return line_kind::data;
  }

  void emit(const std::uint8_t* bytes, std::size_t count) {
    size_ += count;
    if (out_ != nullptr && count > 0 && !refused_ && !out_->write(bytes, count)) refused_ = true;
  }

  text_encoding encoding_;
  bool mime_;
  byte_output* out_;
  std::uint64_t size_ = 0;
  std::uint32_t bits_ = 0;
  std::size_t held_ = 0;  // base64 characters of the quantum under way
  bool padded_ = false;
  bool zero_seen_ = false;
  bool refused_ = false;
};

// "begin 644 NAME" (uu or xx) or "begin-base64 644 NAME": the encoding
// family and the name, when the line is one.
struct begin_line {
  bool base64 = false;
  std::string name;
};

std::optional<begin_line> parse_begin(std::string_view line) {
  begin_line begin;
  if (line.substr(0, 13) == "begin-base64 ") {
    begin.base64 = true;
    line.remove_prefix(13);
  } else if (line.substr(0, 6) == "begin ") {
    line.remove_prefix(6);
  } else {
    return std::nullopt;
  }
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  std::size_t digits = 0;
  while (digits < line.size() && line[digits] >= '0' && line[digits] <= '7') ++digits;
  if (digits == 0 || digits > 4 || digits == line.size() || line[digits] != ' ') return std::nullopt;
  line.remove_prefix(digits);
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  if (line.empty()) return std::nullopt;
  begin.name = std::string(line.substr(0, text_name_max));
  return begin;
}

// The value of `key=` in a MIME header line ("filename=", "name="),
// quoted or not; RFC 2231's `key*=charset''value` as its value.
std::optional<std::string> header_parameter(std::string_view line, std::string_view key) {
  for (std::size_t at = 0; at + key.size() < line.size(); ++at) {
    if (at > 0 && line[at - 1] != ';' && line[at - 1] != ' ' && line[at - 1] != '\t') continue;
    if (!starts_case_blind(line.substr(at), key)) continue;
    std::string_view rest = line.substr(at + key.size());
    if (!rest.empty() && rest.front() == '*') rest.remove_prefix(1);
    if (rest.empty() || rest.front() != '=') continue;
    rest.remove_prefix(1);
    std::string value;
    if (!rest.empty() && rest.front() == '"') {
      rest.remove_prefix(1);
      value = std::string(rest.substr(0, rest.find('"')));
    } else {
      value = std::string(trimmed(rest.substr(0, rest.find(';'))));
      const std::size_t quotes = value.find("''");
      if (quotes != std::string::npos) value.erase(0, quotes + 2);
    }
    if (!value.empty()) return value.substr(0, text_name_max);
  }
  return std::nullopt;
}

// What the header lines since the last blank line said.
struct mime_headers {
  bool base64 = false;
  bool in_named_header = false;  // continuation lines may carry the name
  std::string filename;          // from filename=
  std::string name;              // from name=
};

void read_header_line(std::string_view line, mime_headers& headers) {
  const bool continuation = !line.empty() && (line.front() == ' ' || line.front() == '\t');
  if (!continuation) headers.in_named_header = false;
  if (starts_case_blind(line, "content-transfer-encoding:")) {
    const std::string_view value = trimmed(line.substr(26));
    headers.base64 = value.size() == 6 && starts_case_blind(value, "base64");
    return;
  }
  if (starts_case_blind(line, "content-type:") || starts_case_blind(line, "content-disposition:"))
    headers.in_named_header = true;
  if (!headers.in_named_header) return;
  if (auto filename = header_parameter(line, "filename")) headers.filename = *filename;
  if (auto name = header_parameter(line, "name")) headers.name = *name;
}

// The part a first data line starts, read on to its end. The line that
// ended it, when it is no part of it, is handed back to be read again.
class part_search {
public:
  part_search(line_reader& lines, text_parts_found& found, std::size_t max_parts)
      : lines_(lines), found_(found), max_parts_(max_parts) {}

  void run() {
    text_line line;
    bool have = lines_.next(line);
    while (have && !found_.cut) {
      if (line.too_long) {
        headers_.in_named_header = false;
        mime_next_ = false;
        have = lines_.next(line);
        continue;
      }
      if (mime_next_) {
        mime_next_ = false;
        text_part part;
        part.encoding = text_encoding::base64;
        part.mime = true;
        part.name = headers_.filename.empty() ? headers_.name : headers_.filename;
        headers_ = {};
        if (read_part(part, line, line, have)) continue;
      }
      if (line.bytes.empty()) {
        mime_next_ = headers_.base64;
        if (!mime_next_) headers_ = {};
        have = lines_.next(line);
        continue;
      }
      if (const auto begin = parse_begin(line.bytes)) {
        text_line first;
        if (!lines_.next(first)) break;
        text_part part;
        part.encoding = begin->base64 ? text_encoding::base64 : text_encoding::uuencode;
        part.name = begin->name;
        part.line = line.number;
        if (!begin->base64 && !first.too_long &&
            part_decoder(text_encoding::uuencode, false, nullptr).take(first.bytes, true) ==
                part_decoder::line_kind::other)
          part.encoding = text_encoding::xxencode;
        if (read_part(part, first, line, have)) continue;
        line = first;
        have = true;
        continue;
      }
      read_header_line(line.bytes, headers_);
      have = lines_.next(line);
    }
  }

private:
  // Reads the part whose first data line is `first`. False, with nothing
  // found, when that line is no data of the part's encoding. Else true,
  // `after` the line that follows the part (have: there is one).
  bool read_part(text_part& part, const text_line& first, text_line& after, bool& have) {
    part_decoder decoder(part.encoding, part.mime, nullptr);
    if (first.too_long) return false;
    if (part.mime) part.line = first.number;
    const part_decoder::line_kind opening = decoder.take(first.bytes, true);
    const bool opens = opening == part_decoder::line_kind::data ||
                       (!part.mime && opening != part_decoder::line_kind::other && !first.bytes.empty());
    if (!opens) return false;
    part.data_start = first.start;
    part.data_end = first.start;
    part.ended = false;
    text_line line = first;
    part_decoder::line_kind kind = opening;
    for (;;) {
      if (kind == part_decoder::line_kind::end) {
        part.ended = decoder.whole();
        have = lines_.next(after);
        break;
      }
      if (kind == part_decoder::line_kind::other) {
        part.ended = part.mime && decoder.whole() && decoder.size() > 0;
        after = line;
        have = true;
        break;
      }
      part.data_end = line.next;
      if (!lines_.next(line)) {
        part.ended = part.mime && decoder.whole();
        have = false;
        break;
      }
      kind = line.too_long ? part_decoder::line_kind::other : decoder.take(line.bytes, false);
    }
    part.size = decoder.size();
    if (found_.parts.size() >= max_parts_) {
      found_.cut = true;
    } else {
      found_.parts.push_back(std::move(part));
    }
    return true;
  }

  line_reader& lines_;
  text_parts_found& found_;
  std::size_t max_parts_;
  mime_headers headers_;
  bool mime_next_ = false;  // the line after a blank one that ended base64 headers
};

}  // namespace

text_parts_found find_text_parts(random_source& text, std::size_t max_parts) {
  text_parts_found found;
  line_reader lines(text, 0, text.size());
  part_search(lines, found, max_parts).run();
  return found;
}

decode_status decode_text_part(random_source& text, const text_part& part, byte_output& out) {
  line_reader lines(text, part.data_start, part.data_end);
  part_decoder decoder(part.encoding, part.mime, &out);
  text_line line;
  while (lines.next(line)) {
    if (line.too_long) return decode_status::corrupt;
    const part_decoder::line_kind kind = decoder.take(line.bytes, false);
    if (kind != part_decoder::line_kind::data && kind != part_decoder::line_kind::zero) return decode_status::corrupt;
    if (decoder.refused()) return decode_status::stopped;
  }
  if (decoder.refused()) return decode_status::stopped;
  return decoder.size() == part.size ? decode_status::ok : decode_status::corrupt;
}

std::string_view text_encoding_name(const text_part& part) {
  switch (part.encoding) {
    case text_encoding::uuencode: return "uuencoded";
    case text_encoding::xxencode: return "xxencoded";
    case text_encoding::base64: return part.mime ? "MIME base64" : "base64";
  }
  return "encoded";
}

}  // namespace krondell
