/*
 * Writes and reads back the short notes that tell which part of an archive was not unpacked. The
 * write functions make a finished note in one go, while reserve() claims a name with an
 * "unfinished" note and fill() later appends the real fields through the same open file. Both ways
 * build their text with format_incomplete_unpack(), so parse_incomplete_unpack() meets one layout
 * and settles repeated fields by keeping the last. A reserved file ends in fill() or discard(),
 * and the destructor discards one that was not filled.
 */
#include "incomplete_unpack.h"

#include <cstdio>
#include <memory>

#include "fixed_string.h"
#include "host_paths.h"
#include "new_file.h"

namespace krondell {
namespace {

constexpr int evidence_names = 1000;

// "_INCMPL.000" .. "_INCMPL.999".
std::string evidence_name(int index) {
  // The remainder keeps the number at three digits: 7 gives "_INCMPL.007", and 1000 would wrap to
  // 000. With its terminator the name takes 12 of the 16 bytes.
  char name[16];
  std::snprintf(name, sizeof name, "_INCMPL.%03d", index % evidence_names);
  return name;
}

// One field value: control bytes replaced, length bounded.
std::string clean_field(std::string_view text) {
  std::string out;
  const std::size_t size = text.size() < incomplete_unpack_field_max
                               ? text.size()
                               : incomplete_unpack_field_max;
  out.reserve(size);
  for (std::size_t i = 0; i < size; ++i) {
    // Without the cast, bytes above 127 would be negative where char is signed, compare below 0x20
    // and turn into '?'. Here they pass unchanged.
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
// The last of each field counts: a reserved evidence file says first that
// its unpacker did not finish, then what it did not unpack.
void take_field(std::string_view line, std::string_view key, std::string& field) {
  if (line.size() < key.size() || line.substr(0, key.size()) != key) {
    return;
  }
  // The value is cleaned and cut again on reading, so the limits hold even for text that
  // format_incomplete_unpack() did not write.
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
  // Created new: an existing file or symlink is never reused or followed.
  const auto file = new_file::create_host(host_file_path);
  if (!file) {
    return false;
  }
  const std::string text = format_incomplete_unpack(archive, member, reason);
  // A failed close counts like a failed write, so true means that both succeeded.
  if (!file->write(text.data(), text.size()) || !file->close()) {
    file->discard();
    return false;
  }
  return true;
}

bool write_incomplete_unpack_in_folder(const std::string& host_folder,
                                       std::string_view archive,
                                       std::string_view member,
                                       std::string_view reason,
                                       std::string& created_path) {
  for (int index = 0; index < evidence_names; ++index) {
    const std::string path = host::join_path(host_folder, evidence_name(index));
    // Any failure, not just a name in use, moves on to the next index. created_path is left alone
    // unless a file was written.
    if (write_incomplete_unpack(path, archive, member, reason)) {
      created_path = path;
      return true;
    }
  }
  return false;
}

bool is_incomplete_unpack_name(std::string_view dos_name) {
  constexpr std::string_view prefix = "_INCMPL.";
  if (dos_name.size() < prefix.size()) {
    return false;
  }
  // Only the prefix is compared, so "_incmpl.7" and a bare "_INCMPL." match too; the number is not
  // checked.
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (dos_upper(dos_name[i]) != prefix[i]) {
      return false;
    }
  }
  return true;
}

std::unique_ptr<incomplete_unpack_file> incomplete_unpack_file::reserve(dos_system& dos, const std::string& host_folder,
                                                                       const std::unordered_set<std::string>& taken,
                                                                       std::string_view archive) {
  const std::string unfinished = format_incomplete_unpack(archive, "-", incomplete_unpack_unfinished);
  for (int index = 0; index < evidence_names; ++index) {
    std::string name = evidence_name(index);
    // The lookup is exact, so taken must hold its names in upper case, as evidence_name() spells
    // them.
    if (taken.count(name) != 0) {
      continue;
    }
    if (auto file = new_file::create_in(dos, host_folder, name)) {
      // Unlike a name that cannot be created, a failed write ends the search at once.
      if (!file->write(unfinished.data(), unfinished.size())) return nullptr;
      return std::make_unique<incomplete_unpack_file>(key{}, std::move(name), std::move(file));
    }
  }
  return nullptr;
}

incomplete_unpack_file::incomplete_unpack_file(key, std::string name, std::unique_ptr<new_file> file)
    : name_(std::move(name)), file_(std::move(file)) {}

incomplete_unpack_file::~incomplete_unpack_file() { discard(); }

bool incomplete_unpack_file::fill(std::string_view archive, std::string_view member,
                                  std::string_view reason) {
  // The file is gone after a fill() or discard(), so a second fill() reports false.
  if (!file_) {
    return false;
  }
  // A failed write leaves what reached the disk, and the caller says it
  // failed. The magic line is there already; the fields follow what it
  // said first.
  const std::string text = format_incomplete_unpack(archive, member, reason).substr(incomplete_unpack_magic.size());
  const bool written = file_->write(text.data(), text.size());
  // Closed even after a failed write, and released below, so the destructor finds nothing to
  // discard and the note stays.
  const bool closed = file_->close();
  file_.reset();
  return written && closed;
}

void incomplete_unpack_file::discard() {
  if (file_) {
    file_->discard();
    file_.reset();
  }
}

bool parse_incomplete_unpack(std::string_view text, incomplete_unpack_note& note) {
  if (text.substr(0, incomplete_unpack_magic.size()) != incomplete_unpack_magic) {
    return false;
  }
  // Cleared only once the magic line matches; on false the caller's note is untouched.
  note = {};
  text.remove_prefix(incomplete_unpack_magic.size());
  while (!text.empty()) {
    // A last line without a line feed is still read. In a filled reservation "member: -" comes
    // first and a later "member: A.COM" replaces it.
    const std::size_t end = text.find('\n');
    const std::string_view line =
        trim_line_end(end == std::string_view::npos ? text : text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    take_field(line, "archive: ", note.archive);
    take_field(line, "member: ", note.member);
    take_field(line, "reason: ", note.reason);
  }
  return true;
}

}  // namespace krondell
