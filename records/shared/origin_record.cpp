/*
 * Builds, appends and reads the tab-separated lines that tie each unpacked file to the archive it
 * came from. The line functions escape their fields so that tabs and line ends stay free as
 * separators, and parse_origin_line() splits first and unescapes after. origin_record_writer opens
 * the record at its first append and keeps it open until it is destroyed. origin_index goes the
 * other way: it keeps the last line for each upper-cased name, and chain() climbs from a file
 * through its parents to the outermost archive.
 */
#include "origin_record.h"

#include <algorithm>

#include <charconv>
#include <vector>

#include "dos_paths.h"
#include "fixed_string.h"
#include "host_paths.h"
#include "new_file.h"
#include "regular_file.h"

namespace krondell {
namespace {

constexpr char hex_digits[] = "0123456789ABCDEF";
// Links between archives are followed no deeper than this: the tools nest
// far less, and a record can never send the reader round in a loop.
constexpr int max_chain_depth = 64;

bool needs_hex(unsigned char byte) { return byte < 0x20 || byte >= 0x7F; }

// Writes four characters for one byte, high half first: 0x1A becomes "\x1A".
void append_hex(std::string& out, unsigned char byte) {
  out += "\\x";
  out.push_back(hex_digits[byte >> 4]);
  out.push_back(hex_digits[byte & 0x0F]);
}

std::string escaped(std::string_view bytes, bool double_backslash) {
  std::string out;
  // Cut before escaping, so the limit counts stored bytes and no escape is split. The result can
  // be up to four times as long as what is kept.
  const std::string_view kept = bytes.substr(0, origin_field_max);
  out.reserve(kept.size());
  for (const char ch : kept) {
    const auto byte = static_cast<unsigned char>(ch);
    if (needs_hex(byte)) {
      append_hex(out, byte);
    } else if (ch == '\\' && double_backslash) {
      out += "\\\\";
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

// Takes lower-case digits too, though append_hex() writes upper case. Returns -1 for anything
// else, which origin_unescape() uses to spot a malformed escape.
int hex_value(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  return -1;
}

// Empty fields are kept, so n tabs give n + 1 fields and parse_origin_line() can demand exact
// counts. The views point into text and must not outlive it.
std::vector<std::string_view> split_tabs(std::string_view text) {
  std::vector<std::string_view> fields;
  for (;;) {
    const std::size_t tab = text.find('\t');
    fields.push_back(text.substr(0, tab));
    if (tab == std::string_view::npos) return fields;
    text.remove_prefix(tab + 1);
  }
}

bool parse_size(std::string_view text, std::uint64_t& size) {
  if (text.empty()) return false;
  const auto parsed = std::from_chars(text.data(), text.data() + text.size(), size);
  // The end pointer must reach the end of the text, which refuses "12x"; a number too large for 64
  // bits fails through ec.
  return parsed.ec == std::errc() && parsed.ptr == text.data() + text.size();
}

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& ch : out) ch = dos_upper(ch);
  return out;
}

// "C:\UPLOADS\GAME.ZIP" and "/srv/up/GAME.ZIP" both end in GAME.ZIP.
std::string_view last_part(std::string_view path) {
  // The colon covers a drive without a folder, as in "C:GAME.ZIP". A path that ends in a separator
  // gives an empty name.
  const std::size_t separator = path.find_last_of("\\/:");
  return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

std::string joined(std::string_view first, const std::vector<std::string>& rest) {
  std::string out(first);
  // The steps come innermost first, so they are walked backwards: "GAME.ZIP" with {"DEEP.COM",
  // "INNER.ARC"} gives "GAME.ZIP > INNER.ARC > DEEP.COM".
  for (auto step = rest.rbegin(); step != rest.rend(); ++step) out += " > " + *step;
  return out;
}

}  // namespace

bool is_origin_record_name(std::string_view dos_name) {
  if (dos_name.size() != origin_record_name.size()) return false;
  for (std::size_t i = 0; i < dos_name.size(); ++i)
    if (dos_upper(dos_name[i]) != origin_record_name[i]) return false;
  return true;
}

// Doubling the backslash is what makes this reversible: a name that really contains the four
// characters "\x41" is stored as "\\x41" and does not come back as "A". shown_safely() leaves it
// single, so its output is for display and not for origin_unescape().
std::string origin_escape(std::string_view bytes) { return escaped(bytes, true); }

std::string shown_safely(std::string_view bytes) { return escaped(bytes, false); }

std::string origin_unescape(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    // The doubled backslash is tested first and both characters are consumed, so an "x41" after it
    // stays plain text. A malformed or cut-off escape falls to the last branch, which copies the
    // backslash alone and goes on with the next character.
    if (field[i] == '\\' && i + 1 < field.size() && field[i + 1] == '\\') {
      out.push_back('\\');
      ++i;
    } else if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] == 'x' && hex_value(field[i + 2]) >= 0 &&
               hex_value(field[i + 3]) >= 0) {
      out.push_back(static_cast<char>(hex_value(field[i + 2]) * 16 + hex_value(field[i + 3])));
      i += 3;
    } else {
      out.push_back(field[i]);
    }
  }
  return out;
}

std::string origin_file_line(std::string_view name, std::string_view archive, std::string_view parent,
                             std::string_view member, std::string_view method, std::uint64_t size) {
  return "F\t" + origin_escape(name) + '\t' + origin_escape(archive) + '\t' + origin_escape(parent) + '\t' +
         origin_escape(member) + '\t' + origin_escape(method) + '\t' + std::to_string(size) + "\r\n";
}

std::string origin_evidence_line(std::string_view name, std::string_view archive, std::string_view parent,
                                 std::string_view member, std::string_view reason) {
  return "E\t" + origin_escape(name) + '\t' + origin_escape(archive) + '\t' + origin_escape(parent) + '\t' +
         origin_escape(member) + '\t' + origin_escape(reason) + "\r\n";
}

std::string origin_copy_line(std::string_view name, std::string_view upload) {
  return "U\t" + origin_escape(name) + '\t' + origin_escape(upload) + "\r\n";
}

std::string origin_where_line(std::string_view name, std::string_view where) {
  return "W\t" + origin_escape(name) + '\t' + origin_escape(where) + "\r\n";
}

// Each case checks its field count before reading fields by index. line is reset once the kind has
// one character and may be partly filled when a later check fails, so use it only after true.
bool parse_origin_line(std::string_view text, origin_line& line) {
  const std::vector<std::string_view> fields = split_tabs(text);
  if (fields.empty() || fields[0].size() != 1) return false;
  line = {};
  line.kind = fields[0][0];
  const auto field = [&](std::size_t index) { return origin_unescape(fields[index]); };
  switch (line.kind) {
    case 'F':
      if (fields.size() != 7 || !parse_size(fields[6], line.size)) return false;
      line.method = field(5);
      break;
    case 'E':
      if (fields.size() != 6) return false;
      line.reason = field(5);
      break;
    case 'U':
      if (fields.size() != 3) return false;
      line.name = field(1);
      // The upload's path goes into archive, where chain() looks for the outermost name.
      line.archive = field(2);
      return !line.name.empty();
    case 'W':
      if (fields.size() != 3) return false;
      line.name = field(1);
      line.where = field(2);
      return !line.name.empty() && !line.where.empty();
    default: return false;
  }
  // F and E lines share these four fields; the U and W cases have already returned.
  line.name = field(1);
  line.archive = field(2);
  line.parent = field(3);
  line.member = field(4);
  return !line.name.empty();
}

origin_record_writer::~origin_record_writer() {
  if (stream_ != nullptr) std::fclose(stream_);
}

bool origin_record_writer::exists() const {
  regular_open outcome = regular_open::ok;
  const file_stream file = open_regular_for_reading(host::join_path(host_folder_, origin_record_name), outcome);
  // Anything but "missing" counts as present, including an entry that could not be opened.
  return outcome != regular_open::missing;
}

// Made new with its magic line the first time, then appended to; neither
// way follows a link put in its place.
bool origin_record_writer::open() {
  // When nothing was created, most simply because an earlier pass made the record, the append
  // below decides whether it can be used.
  if (auto created = new_file::create_in(dos_, host_folder_, origin_record_name)) {
    if (!created->write(origin_record_magic.data(), origin_record_magic.size()) || !created->close()) return false;
  }
  regular_open outcome = regular_open::ok;
  file_stream file = open_regular_for_appending(host::join_path(host_folder_, origin_record_name), outcome);
  if (!file) return false;
  // Unbuffered: each line goes out in one write, whole or not at all.
  std::setvbuf(file.get(), nullptr, _IONBF, 0);
  // From here the raw pointer owns the stream, and the destructor closes it.
  stream_ = file.release();
  return true;
}

bool origin_record_writer::append(std::string_view line) {
  // Opened on first use, so a writer that appends nothing creates no record. After a failed open
  // the pointer is still null and the next append tries again. The line must bring its own CRLF.
  if (stream_ == nullptr && !open()) return false;
  return std::fwrite(line.data(), 1, line.size(), stream_) == line.size();
}

bool append_origin_line(dos_system& dos, std::string_view dos_folder, std::string_view line) {
  std::string host_folder;
  if (!dos_to_host_path(dos, dos_folder, host_folder)) return false;
  origin_record_writer writer(dos, host_folder);
  return writer.append(line);
}

// Adds to what the index already holds; a later text replaces earlier lines for the same names.
void origin_index::read(std::string_view text) {
  if (text.substr(0, origin_record_magic.size()) != origin_record_magic) return;
  text = text.substr(origin_record_magic.size(), origin_record_max_bytes - origin_record_magic.size());
  std::size_t count = 0;
  // Only lines ended by a line feed are taken, which drops a last line cut off by the byte limit.
  // Malformed and overlong lines count towards the line limit too.
  for (std::size_t end = text.find('\n'); end != std::string_view::npos && count < origin_record_max_lines;
       end = text.find('\n')) {
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    ++count;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    origin_line parsed;
    if (line.size() <= origin_line_max && parse_origin_line(line, parsed)) {
      std::string key = upper(parsed.name);
      if (parsed.kind == 'W') {
        // Of the line just before it for the name; a later line for the
        // name has none until its own W line.
        if (lines_.count(key) != 0) wheres_.insert_or_assign(std::move(key), std::move(parsed.where));
        continue;
      }
      // A new line for the name drops the place noted for the old one: after F, W, F the name has
      // no place. This must come before key is moved from.
      wheres_.erase(key);
      lines_.insert_or_assign(std::move(key), std::move(parsed));
    }
  }
}

bool origin_index::read_folder(const std::string& host_folder) {
  regular_open outcome = regular_open::ok;
  const file_stream file = open_regular_for_reading(host::join_path(host_folder, origin_record_name), outcome);
  if (!file) return false;
  // Read as far as it goes, up to the cap: a buffer of the cap's size
  // would cost its pages for a record of a few lines.
  std::string text;
  char chunk[16 * 1024];
  while (text.size() < origin_record_max_bytes) {
    const std::size_t want = std::min(sizeof chunk, origin_record_max_bytes - text.size());
    const std::size_t got = std::fread(chunk, 1, want, file.get());
    text.append(chunk, got);
    // A short read means the end of the file or an error; what arrived so far is still parsed.
    if (got < want) break;
  }
  read(text);
  // True says that the record could be opened, not that it held lines: read() takes nothing when
  // the magic line is absent.
  return true;
}

// The pointer leads into the index, and a later read() can overwrite the line behind it.
const origin_line* origin_index::find(std::string_view dos_name) const {
  const auto found = lines_.find(upper(dos_name));
  return found == lines_.end() ? nullptr : &found->second;
}

std::string origin_index::chain(std::string_view dos_name) const {
  const origin_line* line = find(dos_name);
  if (line == nullptr) return {};
  std::vector<std::string> steps;  // innermost first
  for (int depth = 0; depth < max_chain_depth; ++depth) {
    // The run's own copy of an upload adds no step; its archive field already names the upload
    // itself.
    if (line->kind == 'U') break;
    if (!line->member.empty()) steps.push_back(shown_safely(line->member));
    const auto where = wheres_.find(upper(line->name));
    // Pushed after the member, so that the reversal in joined() shows the place before it.
    if (where != wheres_.end()) steps.push_back(shown_safely(where->second));
    const origin_line* parent = line->parent.empty() ? nullptr : find(line->parent);
    // Stops at an archive with no line of its own, or a line that names itself as parent. Longer
    // loops end at max_chain_depth.
    if (parent == nullptr || parent == line) break;
    line = parent;
  }
  // The path is cut before it is escaped: the backslash of an added "\x1A" would otherwise be
  // taken for a separator.
  return joined(shown_safely(last_part(line->archive)), steps);
}

}  // namespace krondell
