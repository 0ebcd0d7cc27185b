/*
 * Runs a directory search under a temporary critical-error vector, so that a probe can tell an
 * absent file from a drive that failed, and supplies the bounded path building and line splitting
 * used around it. The public probes differ in their attribute mask and in who owns the find
 * record, and meet in one helper. The path builders try the plain text first and turn to DOS names
 * when it passes 80 characters. The readers cut text into pieces the size of the old fixed
 * buffers.
 */
#include "dos_probes.h"

#include "console.h"
#include "dos_paths.h"
#include "dos_system.h"
#include "fixed_string.h"
#include "text_file.h"

namespace krondell {
namespace {

// Notes the critical errors raised while it lives, then puts the run's
// vector back.
class critical_watch {
public:
  // The installed vector points at this object, which is why copying is deleted and why the
  // destructor must replace the vector before the object goes.
  explicit critical_watch(dos_system& dos) : dos_(dos) {
    dos_.set_critical_error_vector([this](unsigned, unsigned error_code, const void*) {
      result_.critical_error = true;
      if ((error_code & 0xFFu) == critical::drive_not_ready) result_.drive_not_ready = true;
    });
  }
  ~critical_watch() { install_fail_without_prompting(dos_); }
  critical_watch(const critical_watch&) = delete;
  critical_watch& operator=(const critical_watch&) = delete;

  probe_result finish(bool found) {
    result_.found = found;
    return result_;
  }

private:
  dos_system& dos_;
  probe_result result_;
};

probe_result probe(dos_system& dos, std::string_view path, std::uint8_t attributes, find_record& record) {
  critical_watch watch(dos);
  // The watch must already be in place here, as the search itself raises the errors it collects.
  const bool found = find_first(dos, record, path, attributes) == 0;
  return watch.finish(found);
}

}  // namespace

probe_result probe_file(dos_system& dos, std::string_view path, find_record& record) {
  return probe(dos, path, 0x00, record);
}

probe_result probe_file(dos_system& dos, std::string_view path) {
  find_record record;
  return probe(dos, path, 0x00, record);
}

probe_result probe_entry(dos_system& dos, std::string_view path) {
  find_record record;
  return probe(dos, path, 0x10, record);
}

void install_fail_without_prompting(dos_system& dos) {
  dos.set_critical_error_vector([](unsigned, unsigned, const void*) {});
}

bool append_limited(std::string& base, std::string_view text) {
  // The base is tested first so that the subtraction cannot wrap. With 70 characters in the base,
  // a text of 10 fits exactly and one of 11 is refused.
  if (base.size() > max_dos_path || text.size() > max_dos_path - base.size()) return false;
  base += text;
  return true;
}

std::optional<std::string> fitting_path(dos_system& dos, std::string_view path) {
  if (path.size() <= max_dos_path) return std::string(path);
  // A folder given with its separator is looked up without it.
  const bool separator = !path.empty() && (path.back() == '\\' || path.back() == '/');
  std::string short_path;
  if (!short_dos_path(dos, separator ? path.substr(0, path.size() - 1) : path, short_path)) return std::nullopt;
  if (separator && short_path.back() != '\\') short_path += '\\';
  if (short_path.size() > max_dos_path) return std::nullopt;
  return short_path;
}

bool append_fitting(dos_system& dos, std::string& base, std::string_view text) {
  if (append_limited(base, text)) return true;
  const bool separator = !base.empty() && (base.back() == '\\' || base.back() == '/');
  std::string short_base;
  if (!short_dos_path(dos, separator ? std::string_view(base).substr(0, base.size() - 1) : std::string_view(base),
                      short_base))
    return false;
  if (separator && short_base.back() != '\\') short_base += '\\';
  // Works on the local copy, so the caller's base is replaced only once the text is known to fit.
  if (!append_limited(short_base, text)) return false;
  base = std::move(short_base);
  return true;
}

std::string with_room_for_names(dos_system& dos, std::string_view folder) {
  constexpr std::size_t longest_name = 13;  // "\" and 8.3
  // A folder of 67 characters still leaves room for 13 more. Past that, a shorter alias is taken
  // even if it is itself over 67, so callers must still check their append.
  if (folder.size() + longest_name <= max_dos_path) return std::string(folder);
  std::string short_folder;
  if (short_dos_path(dos, folder, short_folder) && short_folder.size() < folder.size()) return short_folder;
  return std::string(folder);
}

void say_path_too_long(console& out, std::string_view base, std::string_view text) {
  out.printf("Path too long: %.*s%.*s\n", static_cast<int>(base.size()), base.data(), static_cast<int>(text.size()),
             text.data());
}

bool append_or_say(console& out, std::string& base, std::string_view text) {
  if (append_limited(base, text)) return true;
  say_path_too_long(out, base, text);
  return false;
}

bool with_found_name(console& out, std::string_view folder_with_separator, const find_record& record,
                     std::string& path) {
  // The old content goes first: after a failure `path` holds the folder alone.
  path.assign(folder_with_separator);
  return append_or_say(out, path, up_to_nul(std::string_view(record.name, sizeof record.name)));
}

bool contains(std::string_view haystack, std::string_view needle) {
  return !needle.empty() && haystack.find(needle) != std::string_view::npos;
}

std::string_view without_newline(std::string_view line) {
  const std::size_t newline = line.find('\n');
  return newline == std::string_view::npos ? line : line.substr(0, newline);
}

bool in_directory(std::string_view line, std::string_view dir) {
  line = without_newline(line);
  // Asks for at least one character after the backslash: for "C:\UP" the line "C:\UP\" is refused.
  // `dir` is expected without a trailing separator, and case must match.
  if (dir.empty() || line.size() <= dir.size() + 1) return false;
  if (line.substr(0, dir.size()) != dir || line[dir.size()] != '\\') return false;
  return line.find_first_of("\\/", dir.size() + 1) == std::string_view::npos;
}

std::string_view up_to_nul(std::string_view text) {
  const std::size_t nul = text.find('\0');
  return nul == std::string_view::npos ? text : text.substr(0, nul);
}

std::vector<std::string> read_pieces(text_file& file) {
  std::vector<std::string> pieces;
  path_buffer piece;
  while (file.read_line(piece.data(), path_size - 1)) pieces.emplace_back(piece.view());
  return pieces;
}

std::string read_rest(text_file& file, std::size_t max_lines) {
  std::string rest;
  std::size_t lines = 0;
  // The line limit is tested before the read, so the character after the last wanted newline stays
  // in the file.
  for (int ch; lines < max_lines && (ch = file.read_char()) >= 0;) {
    rest.push_back(static_cast<char>(ch));
    if (ch == '\n') ++lines;
  }
  return rest;
}

bool next_piece(std::string_view text, std::size_t& at, std::string& piece) {
  if (at >= text.size()) return false;
  constexpr std::size_t longest = path_size - 2;  // what a read into an 80-byte buffer takes
  const std::size_t newline = text.find('\n', at);
  std::size_t end = newline == std::string_view::npos ? text.size() : newline + 1;
  // A line of 100 characters and its newline comes out as pieces of 79 and 22.
  if (end - at > longest) end = at + longest;
  piece.assign(up_to_nul(text.substr(at, end - at)));
  // Moves past the whole piece, including what a NUL cut off, so a piece can be empty while the
  // result is true.
  at = end;
  return true;
}

std::string dos_upper_text(std::string_view text) {
  std::string upper(text);
  for (char& ch : upper) ch = dos_upper(ch);
  return upper;
}

}  // namespace krondell
