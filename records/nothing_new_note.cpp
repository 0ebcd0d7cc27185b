#include "nothing_new_note.h"

#include <charconv>
#include <cinttypes>
#include <cstdio>

#include "listing_cache.h"

#ifndef KRONDELL_VERSION_TEXT
#define KRONDELL_VERSION_TEXT "unknown"
#endif

namespace krondell {
namespace {

// 2: the stamps' taken times are by each file system's clock (1 took the
// machine's, which a file server's may lag).
constexpr std::string_view note_heading = "KRONDELL NOTHING-NEW 2 " KRONDELL_VERSION_TEXT;
constexpr std::string_view sum_label = "SUM ";

std::string hex(std::uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016" PRIx64, value);
  return text;
}

std::string stamp_text(const listing_stamp& stamp) {
  char text[128];
  std::snprintf(text, sizeof text, "%" PRIu64 " %" PRIu64 " %" PRId64 " %" PRId64 " %" PRId64, stamp.device,
                stamp.inode, stamp.modified_ns, stamp.changed_ns, stamp.taken_ns);
  return text;
}

bool has_line_break(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// Reads the next space-ended number from `text`.
template <typename Number>
bool take_number(std::string_view& text, Number& value) {
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop == text.data()) return false;
  text.remove_prefix(static_cast<std::size_t>(stop - text.data()));
  if (!text.empty()) {
    if (text.front() != ' ') return false;
    text.remove_prefix(1);
  }
  return true;
}

bool take_stamp(std::string_view& text, listing_stamp& stamp) {
  return take_number(text, stamp.device) && take_number(text, stamp.inode) && take_number(text, stamp.modified_ns) &&
         take_number(text, stamp.changed_ns) && take_number(text, stamp.taken_ns);
}

bool take_label(std::string_view& line, std::string_view label) {
  if (line.substr(0, label.size()) != label) return false;
  line.remove_prefix(label.size());
  return true;
}

bool read_line(std::string_view line, nothing_new_note& note, bool& has_log) {
  if (take_label(line, "KEY ")) {
    std::uint64_t key = 0;
    const auto [stop, error] = std::from_chars(line.data(), line.data() + line.size(), key, 16);
    note.key = key;
    return error == std::errc() && stop == line.data() + line.size();
  }
  if (take_label(line, "LOG ")) return has_log = take_stamp(line, note.log) && line.empty();
  if (line == "ERR NONE") return true;
  if (take_label(line, "ERR ")) return take_stamp(line, note.retry_list.emplace()) && line.empty();
  if (take_label(line, "WATCHED ")) {
    note.watched.emplace_back(line);
    return true;
  }
  if (take_label(line, "FOLDER ")) {
    stamped_path folder;
    if (!take_stamp(line, folder.stamp) || line.empty()) return false;
    folder.host_path = std::string(line);
    note.folders.push_back(std::move(folder));
    return true;
  }
  return false;
}

}  // namespace

bool stamped_path::operator==(const stamped_path& other) const {
  return host_path == other.host_path && stamp.device == other.stamp.device && stamp.inode == other.stamp.inode &&
         stamp.modified_ns == other.stamp.modified_ns && stamp.changed_ns == other.stamp.changed_ns &&
         stamp.taken_ns == other.stamp.taken_ns;
}

bool nothing_new_note::operator==(const nothing_new_note& other) const {
  const auto same = [](const listing_stamp& a, const listing_stamp& b) {
    return stamped_path{"", a} == stamped_path{"", b};
  };
  return key == other.key && same(log, other.log) && retry_list.has_value() == other.retry_list.has_value() &&
         (!retry_list || same(*retry_list, *other.retry_list)) && watched == other.watched && folders == other.folders;
}

std::uint64_t board_key(std::string_view log_path, const dir_list& dirs, const std::vector<std::string>& drive_roots,
                        std::string_view current_folder) {
  // Each part ends with a byte no path holds, so parts cannot run together.
  std::string parts(note_heading);
  const auto add = [&parts](std::string_view part) {
    parts += part;
    parts += '\0';
  };
  add(log_path);
  for (const std::string& dir : dirs.watched) add(dir);
  parts += '\1';
  for (const std::string& dir : dirs.beyond_limit) add(dir);
  parts += '\1';
  for (const std::string& root : drive_roots) add(root);
  add(current_folder);
  return listing_cache_checksum(parts);
}

std::optional<std::string> note_text(const nothing_new_note& note) {
  std::string text(note_heading);
  text += "\nKEY " + hex(note.key) + "\nLOG " + stamp_text(note.log) + "\n";
  text += note.retry_list ? "ERR " + stamp_text(*note.retry_list) + "\n" : std::string("ERR NONE\n");
  for (const std::string& folder : note.watched) {
    if (has_line_break(folder)) return std::nullopt;
    text += "WATCHED " + folder + "\n";
  }
  for (const stamped_path& folder : note.folders) {
    if (has_line_break(folder.host_path) || folder.host_path.empty()) return std::nullopt;
    text += "FOLDER " + stamp_text(folder.stamp) + " " + folder.host_path + "\n";
  }
  text += std::string(sum_label) + hex(listing_cache_checksum(text)) + "\n";
  return text;
}

std::optional<nothing_new_note> parse_note(std::string_view text) {
  const std::size_t sum_at = text.rfind(std::string("\n") + std::string(sum_label));
  if (sum_at == std::string_view::npos) return std::nullopt;
  const std::string_view body = text.substr(0, sum_at + 1);
  if (text.substr(sum_at + 1) != std::string(sum_label) + hex(listing_cache_checksum(body)) + "\n") return std::nullopt;
  std::string_view rest = body;
  const auto next_line = [&rest] {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    return line;
  };
  if (next_line() != note_heading) return std::nullopt;
  nothing_new_note note;
  bool has_log = false;
  while (!rest.empty())
    if (!read_line(next_line(), note, has_log)) return std::nullopt;
  if (!has_log) return std::nullopt;
  return note;
}

bool stamp_holds(const listing_stamp& noted, const std::optional<listing_stamp>& now) {
  return now && listing_still_holds(noted, *now);
}

}  // namespace krondell
