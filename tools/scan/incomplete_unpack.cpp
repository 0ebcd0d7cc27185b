/*
 * Builds, writes and reads back the small text note that records an archive member which could not
 * be unpacked. A note is the magic followed by "archive: ", "member: " and "reason: " lines ending
 * in CR LF. Writing into a folder picks a free name and goes through the single-file writer, which
 * formats the text first; parsing reverses the format. Field values are cleaned in both
 * directions, so a note made elsewhere meets the same limits when read.
 */
#include "incomplete_unpack.h"

#include <cstdio>
#include <memory>

#include "host_paths.h"

namespace krondell {
namespace {

struct file_closer {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using file_handle = std::unique_ptr<std::FILE, file_closer>;

// One field value: control bytes replaced, length bounded.
std::string clean_field(std::string_view text) {
  std::string out;
  const std::size_t size = text.size() < incomplete_unpack_field_max
                               ? text.size()
                               : incomplete_unpack_field_max;
  out.reserve(size);
  for (std::size_t i = 0; i < size; ++i) {
    // Without the unsigned cast, a byte such as 0xC3 is negative where char is signed, and would
    // count as a control byte.
    const auto byte = static_cast<unsigned char>(text[i]);
    out.push_back(byte < 0x20 || byte == 0x7f ? '?' : text[i]);
  }
  return out;
}

std::string_view trim_line_end(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
    line.remove_suffix(1);
  }
  return line;
}

// Takes "key: value" into field when the line has that key and field is
// still unset (the first occurrence wins).
void take_field(std::string_view line, std::string_view key, std::string& field) {
  // An empty value leaves the field unset, so a later line with the same key can still fill it.
  if (!field.empty() || line.size() < key.size() || line.substr(0, key.size()) != key) {
    return;
  }
  field = clean_field(line.substr(key.size()));
}

}  // namespace

std::string format_incomplete_unpack(std::string_view archive,
                                     std::string_view member,
                                     std::string_view reason) {
  std::string text(incomplete_unpack_magic);
  text += "archive: " + clean_field(archive) + "\r\n";
  text += "member: " + clean_field(member) + "\r\n";
  text += "reason: " + clean_field(reason) + "\r\n";
  return text;
}

bool write_incomplete_unpack(const std::string& host_file_path,
                             std::string_view archive, std::string_view member,
                             std::string_view reason) {
  const std::string text = format_incomplete_unpack(archive, member, reason);
  // "x": O_EXCL, so an existing file or symlink is never reused or followed.
  file_handle file(std::fopen(host_file_path.c_str(), "wbx"));
  if (!file) {
    return false;
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), file.get()) == text.size();
  // Buffered bytes may reach the disk only here, so a full disk can show up as a failed close.
  // release() keeps the deleter from closing twice.
  const bool closed = std::fclose(file.release()) == 0;
  if (!written || !closed) {
    // Reached only after the exclusive open created the file, so no earlier file is deleted.
    std::remove(host_file_path.c_str());
    return false;
  }
  return true;
}

bool write_incomplete_unpack_in_folder(const std::string& host_folder,
                                       std::string_view archive,
                                       std::string_view member,
                                       std::string_view reason,
                                       std::string& created_path) {
  // Any failure, not just a taken name, moves on to the next number, from _INCMPL.000 to
  // _INCMPL.999.
  for (int index = 0; index < 1000; ++index) {
    char name[16];
    std::snprintf(name, sizeof name, "_INCMPL.%03d", index);
    const std::string path = host::join_path(host_folder, name);
    if (write_incomplete_unpack(path, archive, member, reason)) {
      created_path = path;
      return true;
    }
  }
  return false;
}

bool parse_incomplete_unpack(std::string_view text, incomplete_unpack_note& note) {
  if (text.substr(0, incomplete_unpack_magic.size()) != incomplete_unpack_magic) {
    return false;
  }
  // Old values would block take_field, which fills only empty fields.
  note = {};
  text.remove_prefix(incomplete_unpack_magic.size());
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line =
        trim_line_end(end == std::string_view::npos ? text : text.substr(0, end));
    // Dropping the newline too keeps the loop moving; a last line without one is taken whole.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    take_field(line, "archive: ", note.archive);
    take_field(line, "member: ", note.member);
    take_field(line, "reason: ", note.reason);
  }
  return true;
}

}  // namespace krondell
