/*
 * Turns the text of a Windows path into its absolute form and then its verbatim form by string
 * work alone, without looking at the disk. A path is split into a root and the rest; one without a
 * full root gets a base folder from the current folder or the drive's own. The components of base
 * and path go onto one stack, which is joined under the root. The components are views, so the
 * strings they point into must live until the join.
 */
#include "windows_paths.h"

#include <algorithm>
#include <vector>

namespace krondell {
namespace {

bool is_separator(char ch) { return ch == '\\' || ch == '/'; }

bool is_letter(char ch) { return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'); }

char upper(char ch) { return ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch; }

// "\\?\..." (taken as written) or "\\.\..." (the device namespace).
bool is_namespace_path(std::string_view path) {
  return path.size() >= 4 && is_separator(path[0]) && is_separator(path[1]) && (path[2] == '?' || path[2] == '.') &&
         is_separator(path[3]);
}

// Where a path starts.
enum class start { relative, drive_absolute, drive_relative, current_root, share };

// `rest` points into the text given to split_root and is valid only as long as that text.
struct split {
  start kind = start::relative;
  std::string root;       // "C:\", "\\server\share\"; empty for the relative kinds
  std::string_view rest;  // what follows the root
};

split split_root(std::string_view path) {
  if (path.size() >= 2 && is_letter(path[0]) && path[1] == ':') {
    if (path.size() >= 3 && is_separator(path[2]))
      return {start::drive_absolute, std::string(path.substr(0, 2)) + "\\", path.substr(3)};
    // The root is the drive alone, as "D:" for "D:x"; the missing separator is what sets it apart
    // from a drive's root folder.
    return {start::drive_relative, std::string(path.substr(0, 2)), path.substr(2)};
  }
  if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
    // "\\server\share": both names belong to the root.
    std::size_t at = 2;
    std::string root = "\\\\";
    // For "\\srv\pub\a" the first pass makes the root "\\srv\", the second "\\srv\pub\", and "a"
    // is the rest.
    for (int part = 0; part < 2; ++part) {
      const std::size_t begin = at;
      while (at < path.size() && !is_separator(path[at])) ++at;
      root.append(path.substr(begin, at - begin));
      root.push_back('\\');
      if (at < path.size()) ++at;
    }
    return {start::share, root, path.substr(std::min(at, path.size()))};
  }
  if (!path.empty() && is_separator(path[0])) return {start::current_root, {}, path.substr(1)};
  return {start::relative, {}, path};
}

// Adds the components of `rest` to `parts`, "." and ".." resolved.
void add_components(std::string_view rest, std::vector<std::string_view>& parts) {
  std::size_t at = 0;
  // The `<=` allows a last pass at the very end, where the piece is empty and is dropped like
  // those between repeated separators.
  while (at <= rest.size()) {
    std::size_t end = at;
    while (end < rest.size() && !is_separator(rest[end])) ++end;
    const std::string_view part = rest.substr(at, end - at);
    if (part == "..") {
      // With nothing left to take off, ".." is ignored, so a path cannot climb above its root.
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = end + 1;
  }
}

// A current folder given verbatim ("\\?\C:\x", "\\?\UNC\server\share") in the
// form that is taken apart here.
std::string_view plain_form(std::string_view folder, std::string& storage) {
  // "\\?\UNC\srv\pub" becomes "\\srv\pub". That text is not a piece of the input, so it is built
  // in `storage`, which must outlive the view returned.
  if (folder.starts_with("\\\\?\\UNC\\")) {
    storage = "\\\\" + std::string(folder.substr(8));
    return storage;
  }
  if (folder.starts_with("\\\\?\\")) return folder.substr(4);
  return folder;
}

// The root brings its own last separator, so separators are added only between components.
std::string joined(const std::string& root, const std::vector<std::string_view>& parts) {
  std::string path = root;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) path.push_back('\\');
    path.append(parts[i]);
  }
  // A share with nothing below it is named without the last separator,
  // as Windows names it; a drive's root keeps it.
  if (parts.empty() && root.starts_with("\\\\") && root.size() > 2) path.pop_back();
  return path;
}

}  // namespace

std::string windows_absolute_path(std::string_view path, std::string_view current_given,
                                  const drive_folder_reader& drive_folder) {
  if (path.empty()) return {};
  // Must come before the split, which would take "\\?\C:\x" for a share on a server named "?".
  if (is_namespace_path(path)) return std::string(path);
  std::string current_storage;
  const std::string_view current = plain_form(current_given, current_storage);
  const split given = split_root(path);
  std::string base;  // the absolute folder a relative kind starts at
  switch (given.kind) {
    case start::drive_absolute:
    case start::share: break;
    case start::relative: base = std::string(current); break;
    // When the current folder is on a share, its root is the share: "\x" from "\\srv\pub\a" gives
    // "\\srv\pub\x".
    case start::current_root: base = split_root(current).root; break;
    case start::drive_relative: {
      const char drive = upper(given.root[0]);
      // The current folder serves if it is on the same drive, case aside; else the reader is
      // asked. If neither gives a folder, "D:x" is taken from the drive's root, as "D:\x".
      if (current.size() >= 2 && current[1] == ':' && upper(current[0]) == drive) {
        base = std::string(current);
      } else if (drive_folder) {
        std::string drive_storage;
        // Copied into `base` at once, as the view may point into the temporary string the reader
        // returned.
        base = std::string(plain_form(drive_folder(drive), drive_storage));
      }
      if (base.empty()) base = given.root + "\\";
      break;
    }
  }
  std::vector<std::string_view> parts;
  std::string root = given.root;
  if (given.kind != start::drive_absolute && given.kind != start::share) {
    const split from = split_root(base);
    // An empty or relative base cannot make the path absolute; the empty result tells the caller
    // so.
    if (from.kind != start::drive_absolute && from.kind != start::share) return {};
    root = from.root;
    add_components(from.rest, parts);
  }
  // Added after the base's components, so a ".." here can take those off: "..\C" from "C:\A\B"
  // gives "C:\A\C".
  add_components(given.rest, parts);
  return joined(root, parts);
}

std::string windows_verbatim_path(std::string_view absolute) {
  // An empty text stays empty, so a failure to make the path absolute is not hidden behind a
  // prefix.
  if (absolute.empty() || is_namespace_path(absolute)) return std::string(absolute);
  if (absolute.size() >= 2 && is_separator(absolute[0]) && is_separator(absolute[1]))
    return "\\\\?\\UNC\\" + std::string(absolute.substr(2));
  return "\\\\?\\" + std::string(absolute);
}

}  // namespace krondell
