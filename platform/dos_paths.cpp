/*
 * Turns DOS paths into host paths and back, and does file work on the entries they name. A path is
 * parsed into components, given a starting folder and walked one listing at a time; the resulting
 * status tells a name that exists (found) from one that is absent in a readable folder (missing),
 * and the file functions act on that difference. Drives, remembered folders and listings are
 * reached through dos_system and shared by the calls, so a function that changes a folder also
 * updates or forgets its listing. Moving a file out takes plan_move_into_folder, stage_move and
 * finish_move, in that order.
 */
#include "dos_paths.h"

#include <algorithm>

#include "dos_system.h"
#include "fixed_string.h"
#include "host.h"
#include "digest.h"

namespace krondell {
namespace {

bool is_separator(char ch) { return ch == '\\' || ch == '/'; }

// Where resolution starts: a host root that '..' may not climb above, and
// the host components below it.
struct start_point {
  resolve_status status = resolve_status::found;
  std::string root;
  std::vector<std::string> components;
};

// A path without a leading separator starts in the current folder only when it is on the current
// drive. With C current, "D:GAME.ZIP" starts at the root of D. Whether the drive is ready is asked
// only for paths that start at a drive root.
start_point start_of(dos_system& dos, const parsed_path& path) {
  start_point start;
  const char current = dos.drives().current_drive();
  const char drive = path.drive != 0 ? path.drive : current;
  const bool from_current_folder = !path.rooted && drive == current;
  const std::string& root = dos.drives().drive_root(drive);
  if (from_current_folder) {
    // Outside its drive the current folder is still where a relative path
    // starts, from the host's root.
    const std::string& here = dos.drives().current_folder();
    const bool inside = !root.empty() && host::is_within(here, root);
    start.root = inside ? root : host::root_folder();
    start.components = host::components_below(here, start.root);
    return start;
  }
  if (root.empty()) {
    start.status = resolve_status::no_drive;
    return start;
  }
  if (!dos.drives().drive_ready(drive)) {
    start.status = resolve_status::not_ready;
    return start;
  }
  start.root = root;
  return start;
}

// The last component, looked up in its folder (or kept as a pattern).
resolved_path name_in_folder(dos_system& dos, std::string folder, std::string_view final_part, bool last_is_pattern) {
  resolved_path result;
  result.folder = std::move(folder);
  result.last_text = final_part;
  if (last_is_pattern) {
    result.status = dos.listings().listing(result.folder).readable ? resolve_status::found : resolve_status::not_found;
    return result;
  }
  result.entry = dos.listings().find_in_folder(result.folder, final_part);
  if (result.entry != nullptr) {
    result.name = result.entry->host_name;
    result.status = resolve_status::found;
  } else {
    result.name = final_part;
    // An absent name in a readable folder is missing, which create_directory, copy_file and
    // rename_file take as a free target. An unreadable folder gives not_found instead.
    result.status =
        dos.listings().listing(result.folder).readable ? resolve_status::missing : resolve_status::not_found;
  }
  return result;
}

// Walks the components before the last one; each must be a folder.
resolved_path walk(dos_system& dos, std::string_view text, bool last_is_pattern) {
  // The folder part resolves as it did before while no folder copy changed:
  // a log of thousands of lines names the same few folders.
  const std::size_t separator = text.find_last_of("\\/");
  if (separator != std::string_view::npos) {
    const std::string_view final_part = text.substr(separator + 1);
    // The key is the folder text with its separator, the same text remember_resolved gets below. A
    // final "." or ".." needs the component list to find the folder's own name, so it takes the
    // long way.
    const resolved_folder* known = dos.drives().resolved(text.substr(0, separator + 1));
    if (known != nullptr && !final_part.empty() && final_part != "." && final_part != "..")
      return name_in_folder(dos, known->host_path, final_part, last_is_pattern);
  }
  resolved_path result;
  const parsed_path path = parse_dos_path(text);
  start_point start = start_of(dos, path);
  if (start.status != resolve_status::found) {
    result.status = start.status;
    return result;
  }
  if (path.components.empty() || path.trailing_separator) return result;  // bad_path: nothing to name
  std::vector<std::string>& host_parts = start.components;
  const std::size_t last = path.components.size() - 1;
  const std::string_view folder_text = separator == std::string_view::npos ? std::string_view() : text.substr(0, separator + 1);
  for (std::size_t i = 0; i < last; ++i) {
    const std::string& part = path.components[i];
    if (part == ".") continue;
    if (part == "..") {
      // With nothing left to remove, the path would climb above its start. "C:\..\GAME.ZIP" is
      // therefore refused and not read as "C:\GAME.ZIP".
      if (host_parts.empty()) return result;
      host_parts.pop_back();
      continue;
    }
    const folder_entry* entry = dos.listings().find_in_folder(host::join_path(start.root, host_parts), part);
    if (entry == nullptr || (entry->attributes & attr::directory) == 0) {
      result.status = resolve_status::not_found;
      return result;
    }
    // The host's own spelling is kept, so an alias in the path becomes the real name before the
    // next listing is read.
    host_parts.push_back(entry->host_name);
  }
  // Reached only when each folder component was found, so a failed walk is not remembered.
  if (!folder_text.empty()) dos.drives().remember_resolved(folder_text, {host::join_path(start.root, host_parts)});
  const std::string& final_part = path.components[last];
  // A final dot part names a folder, which is looked up by name in its parent. "C:\UP\SUB\.."
  // leaves UP in host_parts, so the folder becomes the drive root and the name UP.
  if (final_part == "." || final_part == "..") {
    if (last_is_pattern) return result;
    if (final_part == "..") {
      if (host_parts.empty()) return result;
      host_parts.pop_back();
    }
    if (host_parts.empty()) return result;  // a drive root has no entry of its own
    const std::string name = host_parts.back();
    host_parts.pop_back();
    result.folder = host::join_path(start.root, host_parts);
    result.entry = dos.listings().find_in_folder(result.folder, name);
    result.name = name;
    result.last_text = name;
    result.status = result.entry != nullptr ? resolve_status::found : resolve_status::not_found;
    return result;
  }
  return name_in_folder(dos, host::join_path(start.root, host_parts), final_part, last_is_pattern);
}

}  // namespace

// "c:\UP\\GAME.ZIP" gives drive C, rooted, and the components UP and GAME.ZIP; empty parts between
// separators are dropped. A ':' that does not follow a letter is left in the text as part of a
// component.
parsed_path parse_dos_path(std::string_view path) {
  parsed_path parsed;
  if (path.size() >= 2 && path[1] == ':') {
    const char letter = dos_upper(path[0]);
    if (letter >= 'A' && letter <= 'Z') {
      parsed.drive = letter;
      path.remove_prefix(2);
    }
  }
  if (!path.empty() && is_separator(path.front())) parsed.rooted = true;
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t end = start;
    while (end < path.size() && !is_separator(path[end])) ++end;
    if (end > start) parsed.components.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  parsed.trailing_separator = !path.empty() && is_separator(path.back()) && !parsed.components.empty();
  return parsed;
}

std::string resolved_path::host_path() const { return host::join_path(folder, name); }

resolved_path resolve_dos_path(dos_system& dos, std::string_view path) { return walk(dos, path, false); }

resolved_path resolve_dos_folder(dos_system& dos, std::string_view path) { return walk(dos, path, true); }

// A missing name succeeds too, so the path of a file that does not exist yet can be had. Drive
// roots need the second try because walk finds no component to name in them. It works only with
// the letter written: "C:\" gives a path, "\" does not.
bool dos_to_host_path(dos_system& dos, std::string_view dos_path, std::string& host_path) {
  const resolved_path resolved = resolve_dos_path(dos, dos_path);
  if (resolved.status != resolve_status::found && resolved.status != resolve_status::missing) {
    // A drive root names a folder without an entry of its own.
    const parsed_path parsed = parse_dos_path(dos_path);
    if (parsed.components.empty() && parsed.drive != 0 && !dos.drives().drive_root(parsed.drive).empty() &&
        dos.drives().drive_ready(parsed.drive)) {
      host_path = dos.drives().drive_root(parsed.drive);
      return true;
    }
    return false;
  }
  host_path = resolved.host_path();
  return true;
}

// Folders count as well, since found says nothing about the kind of entry.
bool file_exists(dos_system& dos, std::string_view path) {
  return resolve_dos_path(dos, path).status == resolve_status::found;
}

bool create_directory(dos_system& dos, std::string_view path) {
  const resolved_path resolved = resolve_dos_path(dos, path);
  if (resolved.status != resolve_status::missing) return false;
  const bool made = host::make_folder(resolved.host_path());
  // Forgotten whether or not the folder was made, so the next lookup does not rest on the old
  // listing.
  dos.listings().forget_folder(resolved.folder);
  return made;
}

bool delete_file(dos_system& dos, std::string_view path) {
  const resolved_path resolved = resolve_dos_path(dos, path);
  if (resolved.status != resolve_status::found) return false;
  constexpr std::uint8_t refused = attr::directory | attr::read_only | attr::hidden | attr::system;
  // ensure_details has to come first: the attributes are tested only once it has succeeded. The
  // other functions here read no more than the directory bit and do without it.
  if (!dos.listings().ensure_details(resolved.folder, *resolved.entry) || (resolved.entry->attributes & refused) != 0)
    return false;
  if (!host::remove_file(resolved.host_path())) return false;
  dos.listings().note_deleted(resolved.folder, resolved.name);
  return true;
}

namespace {

// The mapped drive whose folder holds a host path most closely; 0 when none.
char drive_holding(dos_system& dos, std::string_view host_path) {
  char drive = 0;
  std::size_t best = 0;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const std::string& root = dos.drives().drive_root(letter);
    if (!root.empty() && host::is_within(host_path, root) && root.size() >= best) {
      best = root.size();
      drive = letter;
    }
  }
  return drive;
}

}  // namespace

// The components keep their host spelling, long names included, where short_dos_path puts the DOS
// names. A path equal to the drive's root leaves just "C:", which gets a '\' so that it names the
// root.
bool host_to_dos_path(dos_system& dos, std::string_view host_path, std::string& out) {
  if (!host::is_absolute_path(host_path)) return false;
  const char drive = drive_holding(dos, host_path);
  if (drive == 0) return false;
  out = std::string(1, drive) + ":";
  for (const auto& part : host::components_below(host_path, dos.drives().drive_root(drive))) out += "\\" + part;
  if (out.size() == 2) out += "\\";
  return true;
}

namespace {

std::string_view without_end_separators(std::string_view path) {
  while (path.size() > 1 && is_separator(path.back())) path.remove_suffix(1);
  return path;
}

bool names_an_entry(dos_system& dos, std::string_view path) {
  // Separators at the end must go first, since walk resolves no path that ends in one.
  return resolve_dos_path(dos, without_end_separators(path)).status == resolve_status::found;
}

}  // namespace

// The text is tried as a DOS path before it is taken for a host path, so one that is valid both
// ways keeps its DOS meaning. The translation counts only when it names an existing entry;
// otherwise the text comes back unchanged.
std::string dos_path_of(dos_system& dos, std::string_view path) {
  if (names_an_entry(dos, path)) return std::string(path);
  std::string as_dos;
  if (host_to_dos_path(dos, without_end_separators(path), as_dos) && names_an_entry(dos, as_dos)) return as_dos;
  return std::string(path);
}

// For a host path without a drive letter the order is the reverse of dos_path_of. "/dos/UP" could
// also be read as a rooted path on the current drive, so the host reading is tried first.
std::string board_dos_path(dos_system& dos, std::string_view path) {
  const std::string_view bare = without_end_separators(path);
  std::string as_dos;
  if (host_path_without_drive(path) && host_to_dos_path(dos, bare, as_dos) && names_an_entry(dos, as_dos))
    return as_dos;
  if (path.find('/') == std::string_view::npos || !names_an_entry(dos, path)) return dos_path_of(dos, path);
  // What is left is a DOS path written with '/': "C:/UP/" becomes "C:\UP".
  as_dos = bare;
  std::replace(as_dos.begin(), as_dos.end(), '/', '\\');
  return as_dos;
}

bool off_every_drive(dos_system& dos, std::string_view path) {
  return host::is_absolute_path(path) && drive_holding(dos, path) == 0;
}

bool host_path_without_drive(std::string_view path) {
  return parse_dos_path(path).drive == 0 && host::is_absolute_path(path);
}

bool shows_an_alias(dos_system& dos, std::string_view dos_path) {
  const resolved_path resolved = resolve_dos_path(dos, dos_path);
  if (resolved.status != resolve_status::found) return false;
  const std::string host_path = resolved.host_path();
  const char drive = drive_holding(dos, host_path);
  if (drive == 0) return false;
  // The path's own components against the host names they stand for, from
  // the last one back: a text that is not its host name (case aside) is an
  // alias.
  const std::vector<std::string> shown = parse_dos_path(dos_path).components;
  const std::vector<std::string> host = host::components_below(host_path, dos.drives().drive_root(drive));
  // Counting from the end lets a relative path be compared although it has fewer components than
  // the host path. "MY~ABCDE.HTM" against "My Long File.html" differs in length, 12 to 17, and is
  // an alias; "up" against "UP" is not.
  for (std::size_t i = 1; i <= shown.size() && i <= host.size(); ++i) {
    const std::string& text = shown[shown.size() - i];
    const std::string& name = host[host.size() - i];
    if (text == "." || text == "..") return false;
    // Equal lengths also keep name[c] in range below.
    if (text.size() != name.size()) return true;
    for (std::size_t c = 0; c < text.size(); ++c)
      if (dos_upper(text[c]) != dos_upper(name[c])) return true;
  }
  return false;
}

namespace {

// Neither the name nor a staged name for it is taken in the folder.
bool free_in(const std::string& to, const std::string& staged) {
  host::entry_info info;
  // Only a plain not_found counts as free; a name that cannot be examined because of some other
  // error is treated as taken.
  return host::stat_path(to, info) == host::access::not_found && host::stat_path(staged, info) == host::access::not_found;
}

std::string staged_name_for(const std::string& to) { return to + ".moving"; }

}  // namespace

// Chooses names and writes nothing, so another program may still take them before the move is
// carried out; stage_move and finish_move report that as a name that appeared. The file keeps its
// host name even when dos_path gives an alias.
std::optional<planned_move> plan_move_into_folder(dos_system& dos, std::string_view dos_path,
                                                  const std::string& host_folder, std::string& why) {
  const resolved_path resolved = resolve_dos_path(dos, dos_path);
  if (resolved.status != resolve_status::found || resolved.entry == nullptr ||
      (resolved.entry->attributes & attr::directory) != 0) {
    why = "it is no longer there";
    return std::nullopt;
  }
  host::entry_info folder;
  if (host::stat_path(host_folder, folder) != host::access::ok || folder.type != host::entry_type::directory) {
    why = host_folder + " is not a folder";
    return std::nullopt;
  }
  const std::string name = resolved.name;
  for (int number = 0; number < 1000; ++number) {
    // Tries GAME.ZIP first, then GAME.ZIP.1 up to GAME.ZIP.999.
    const std::string to = host::join_path(host_folder, number == 0 ? name : name + "." + std::to_string(number));
    if (free_in(to, staged_name_for(to))) return planned_move{resolved.host_path(), staged_name_for(to), to};
  }
  why = "every name for it in " + host_folder + " is taken";
  return std::nullopt;
}

bool stage_move(planned_move& move, std::string& why) {
  const host::move_step step = host::stage_file(move.from, move.staged);
  // Recorded before the outcome is looked at, because finish_move has to pass on whether the
  // staged file is a copy.
  move.staged_copy = step.copied;
  if (step.outcome == host::move_outcome::moved) return true;
  const std::string folder = host::parent_folder(move.to);
  why = step.outcome == host::move_outcome::taken ? move.staged + " appeared in " + folder
        : step.copied ? "it could not be copied into " + folder + " (" + step.error + ")"
                      : "nothing can be put in " + folder + " (" + step.error + ")";
  return false;
}

// Needs a move that went through stage_move, which sets the staged_copy used here.
bool finish_move(dos_system& dos, const planned_move& move, std::string& why) {
  const host::move_step step = host::finish_move(move.from, move.staged, move.to, move.staged_copy);
  dos.listings().note_deleted(host::parent_folder(move.from), host::last_component(move.from));
  if (step.outcome == host::move_outcome::moved) return true;
  why = step.outcome == host::move_outcome::taken
            ? move.to + " appeared before the move"
            : "it could not be taken off the board into " + host::parent_folder(move.to) + " (" + step.error + ")";
  return false;
}

bool discard_host_file(const std::string& host_path) { return host::discard_file(host_path); }

// A folder that is already gone counts as removed, so the call can be repeated. A path whose
// parent folder cannot be found gives false.
bool remove_folder_tree(dos_system& dos, std::string_view dos_path) {
  const resolved_path resolved = resolve_dos_path(dos, dos_path);
  if (resolved.status == resolve_status::missing) return true;
  if (resolved.status != resolve_status::found || resolved.entry == nullptr ||
      (resolved.entry->attributes & attr::directory) == 0)
    return false;
  const bool removed = host::remove_tree(resolved.host_path());
  // Done on failure too, when the tree may be partly removed.
  dos.listings().forget_folder(resolved.folder);
  return removed;
}

bool host_file_exists(const std::string& host_path) {
  host::entry_info info;
  return host::stat_path(host_path, info) == host::access::ok && info.type == host::entry_type::file;
}

// The size is the count of bytes hashed, so digest and size describe the same read even if the
// file grows meanwhile.
std::optional<std::pair<std::string, std::uint64_t>> host_file_digest(const std::string& host_path) {
  const auto file = host::open_file(host_path, host::open_kind::read);
  if (!file) return std::nullopt;
  sha256_hasher hasher;
  std::uint64_t size = 0;
  char buffer[65536];
  // Declared outside the loop because its last value tells the end of the file (0) from a read
  // error (below 0), which is tested after the file has been closed.
  long got = 0;
  while ((got = host::read_file(*file, buffer, sizeof buffer)) > 0) {
    hasher.add(std::string_view(buffer, static_cast<std::size_t>(got)));
    size += static_cast<std::uint64_t>(got);
  }
  host::close_file(*file);
  if (got < 0) return std::nullopt;
  return std::make_pair(hex_digest(hasher.finish()), size);
}

// Failures are not reported apart: an empty result can mean a path that does not resolve, a file
// that cannot be opened or an offset at the end. A read error midway returns the bytes read until
// then.
std::string read_file_from(dos_system& dos, std::string_view path, std::uint64_t offset, std::size_t limit) {
  std::string host_path;
  std::string bytes;
  if (!dos_to_host_path(dos, path, host_path)) return bytes;
  const auto file = host::open_file(host_path, host::open_kind::read);
  if (!file) return bytes;
  // An offset above INT64_MAX has no valid signed value for seek_file, so nothing is read.
  if (offset <= static_cast<std::uint64_t>(INT64_MAX) && host::seek_file(*file, static_cast<std::int64_t>(offset), false)) {
    char buffer[65536];
    while (bytes.size() < limit) {
      // With a limit of 100000 the first read asks for 65536 bytes and, when they all come, the
      // second for 34464.
      const long got = host::read_file(*file, buffer, std::min(sizeof buffer, limit - bytes.size()));
      if (got <= 0) break;
      bytes.append(buffer, static_cast<std::size_t>(got));
    }
  }
  host::close_file(*file);
  return bytes;
}

std::optional<std::pair<std::string, std::uint64_t>> file_digest(dos_system& dos, std::string_view path) {
  std::string host_path;
  if (!dos_to_host_path(dos, path, host_path)) return std::nullopt;
  return host_file_digest(host_path);
}

bool append_whole(dos_system& dos, std::string_view path, std::string_view bytes, append_sync sync) {
  std::string host_path;
  if (!dos_to_host_path(dos, path, host_path)) return false;
  const auto file = host::open_file(host_path, host::open_kind::write_append);
  if (!file) return false;
  // The old length is taken before writing so that a failed write or sync can be undone by cutting
  // the file back to it. When it cannot be read (below 0), nothing is written and nothing is cut.
  const std::int64_t before = host::file_size(*file);
  const bool written = before >= 0 && host::write_file(*file, bytes.data(), bytes.size()) &&
                       (sync == append_sync::unsynced || host::sync_file(*file));
  if (!written && before >= 0) host::truncate_file(*file, before);
  const bool closed = host::close_file(*file);
  dos.listings().forget_folder(resolve_dos_path(dos, path).folder);
  return written && closed;
}

// The path is resolved to its host path first and each component is then named from its folder's
// listing, so relative paths and ".." come out as a full path with a drive letter. On false, out
// may hold half a path; append_fitting therefore passes a scratch string and keeps its base.
bool short_dos_path(dos_system& dos, std::string_view path, std::string& out) {
  const resolved_path resolved = resolve_dos_path(dos, path);
  if (resolved.status != resolve_status::found) return false;
  const std::string host_path = resolved.host_path();
  char drive = 0;
  std::size_t best = 0;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const std::string& root = dos.drives().drive_root(letter);
    // The deepest root: roots carry no trailing separator.
    if (!root.empty() && host::is_within(host_path, root) && root.size() > best) {
      best = root.size();
      drive = letter;
    }
  }
  if (drive == 0) return false;
  const std::string& root = dos.drives().drive_root(drive);
  std::string folder = root;
  out = std::string(1, drive) + ":";
  for (const auto& part : host::components_below(host_path, root)) {
    const folder_entry* entry = dos.listings().entry_by_host_name(folder, part);
    if (entry == nullptr) return false;
    out += "\\" + entry->dos_name;
    // The folder grows by host names while out grows by DOS names, because listings are looked up
    // by host path.
    folder = host::join_path(folder, part);
  }
  if (out.size() == 2) out += "\\";
  return true;
}

// Adds to names without clearing it. Entries marked deleted can still be in the listing and are
// skipped.
bool folder_dos_names(dos_system& dos, std::string_view folder, std::vector<std::string>& names) {
  std::string host_folder;
  if (!dos_to_host_path(dos, folder, host_folder)) return false;
  const folder_listing& listing = dos.listings().listing(host_folder);
  if (!listing.readable) return false;
  for (const auto& entry : listing.entries)
    if (!entry.deleted) names.push_back(entry.dos_name);
  return true;
}

// Only a missing target will do, so an existing file or folder of that name is refused and not
// replaced.
bool copy_file(dos_system& dos, std::string_view from, std::string_view to) {
  const resolved_path source = resolve_dos_path(dos, from);
  if (source.status != resolve_status::found || (source.entry->attributes & attr::directory) != 0) return false;
  const std::string source_path = source.host_path();
  const resolved_path target = resolve_dos_path(dos, to);
  if (target.status != resolve_status::missing) return false;
  const bool copied = host::copy_file(source_path, target.host_path());
  dos.listings().forget_folder(target.folder);
  return copied;
}

// Both sides must resolve to the same host folder, so this cannot move a file: "C:\UP\A.TXT" may
// become "C:\UP\B.TXT", but not "C:\B.TXT". One folder also means a single listing to forget.
bool rename_file(dos_system& dos, std::string_view from, std::string_view to) {
  const resolved_path source = resolve_dos_path(dos, from);
  if (source.status != resolve_status::found || (source.entry->attributes & attr::directory) != 0) return false;
  const std::string source_path = source.host_path();
  const resolved_path target = resolve_dos_path(dos, to);
  if (target.status != resolve_status::missing || target.folder != source.folder) return false;
  const bool renamed = host::rename_path(source_path, target.host_path());
  dos.listings().forget_folder(target.folder);
  return renamed;
}

}  // namespace krondell
