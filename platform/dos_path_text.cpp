/*
 * Keeps path texts within max_dos_path by falling back to the DOS names that short_dos_path looks
 * up. append_limited is the length check the appending functions share; append_fitting tries it
 * first and asks for the short form only when it fails. The short form needs an entry that
 * resolves, so a path that leads nowhere cannot be shortened.
 */
#include "dos_path_text.h"

#include "console.h"
#include "dos_paths.h"
#include "dos_system.h"
#include "dos_text.h"
#include "fixed_string.h"

namespace krondell {

bool append_limited(std::string& base, std::string_view text) {
  // The first test keeps the unsigned subtraction from wrapping when base is already over the
  // limit. A base of 70 characters takes 10 more, but not 11.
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
  if (!append_limited(short_base, text)) return false;
  base = std::move(short_base);
  return true;
}

std::string with_room_for_names(dos_system& dos, std::string_view folder) {
  constexpr std::size_t longest_name = 13;  // "\" and 8.3
  if (folder.size() + longest_name <= max_dos_path) return std::string(folder);
  std::string short_folder;
  // Only folders over 67 characters get here (67 + 13 = 80). The short form is taken whenever it
  // is shorter, so a caller still has to check the final length.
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
  // path is overwritten even on failure, and then holds the folder alone.
  path.assign(folder_with_separator);
  return append_or_say(out, path, up_to_nul(std::string_view(record.name, sizeof record.name)));
}

}  // namespace krondell
