// DOS paths over host folders: parsing, resolution through the drive map
// and the folders' DOS names, and the file services that take a path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace krondell {

class dos_system;
struct folder_entry;

/// A DOS path taken apart. '\' and '/' both separate; repeated separators
/// count as one.
struct parsed_path {
  char drive = 0;       // 'A'..'Z', or 0 when none is given
  bool rooted = false;  // starts at the root of its drive
  std::vector<std::string> components;
  bool trailing_separator = false;  // the last component is empty
};

parsed_path parse_dos_path(std::string_view path);

enum class resolve_status {
  found,      // the path names an existing entry
  missing,    // its folder exists, the last component does not
  not_found,  // a folder on the way does not exist
  no_drive,   // the drive letter has no mapping
  not_ready,  // the drive's folder cannot be read (critical error raised)
  bad_path,   // '..' above a root, or no last component
};

struct resolved_path {
  resolve_status status = resolve_status::bad_path;
  std::string folder;       // host path of the folder holding the last component
  std::string name;         // host name of the last component (as given when missing)
  std::string last_text;    // the last component as given
  const folder_entry* entry = nullptr;  // when found
  std::string host_path() const;
};

/// Resolves every component; the last one may be missing.
resolved_path resolve_dos_path(dos_system& dos, std::string_view path);

/// Resolves the folder part only; the last component is left as text
/// (a search pattern). bad_path when the last component is empty.
resolved_path resolve_dos_folder(dos_system& dos, std::string_view path);

/// The host path of an existing entry, or of one to create.
bool dos_to_host_path(dos_system& dos, std::string_view dos_path, std::string& host_path);

/// Get File Attributes: true when the path names an existing entry.
bool file_exists(dos_system& dos, std::string_view path);
/// Create Directory; false on failure.
bool create_directory(dos_system& dos, std::string_view path);
/// Delete File: normal files only; read-only, hidden and system ones are
/// refused as DOS refuses them.
bool delete_file(dos_system& dos, std::string_view path);
/// The path of an existing entry with every component under its DOS name,
/// from its drive's root ("C:\\AREA 050 UPLOADS\\NEW.ZIP" becomes
/// "C:\\AR~XXXXX\\NEW.ZIP"): what a command line can carry. False when the
/// path names nothing or lies on no drive.
bool short_dos_path(dos_system& dos, std::string_view path, std::string& out);

/// A host path as a DOS path on the drive whose folder holds it (the
/// deepest one), its components under their host names, which resolve as
/// DOS names do. False when no drive holds it.
bool host_to_dos_path(dos_system& dos, std::string_view host_path, std::string& out);

/// A path the sysop or the board gave (a folder or a file), as a DOS path:
/// as given when it names an existing entry that way, else, when it is a
/// host path on a mapped drive that names one, the DOS path host_to_dos_path
/// makes of it ("/srv/bbs/work" is "C:\work" with C=/srv/bbs); else as
/// given, for the caller to refuse. Separators at its end are dropped only
/// from a host path taken through the drive map.
std::string dos_path_of(dos_system& dos, std::string_view path);

/// A folder the board names (a chain file's gfiles line) as the sysop is
/// shown it: a host path without a drive letter that a mapped drive holds
/// and that names an entry there, as the DOS path of that drive
/// ("/srv/bbs/gfiles" is "C:\\gfiles" with C=/srv/bbs, even where it would
/// also name an entry from the current drive's root); a DOS path written
/// with '/' that names an entry, with '\\' and no separator at its end;
/// anything else as dos_path_of gives it.
std::string board_dos_path(dos_system& dos, std::string_view path);

/// True for an absolute host path that no mapped drive holds: nothing there
/// has a DOS path.
bool off_every_drive(dos_system& dos, std::string_view path);

/// True for an absolute host path without a DOS drive letter
/// ("/srv/wwiv/files"), which also reads as a DOS path on the current drive.
bool host_path_without_drive(std::string_view path);

/// True when a path names an existing entry and one of its components is
/// shown under an alias (a text other than its host name): the sysop then
/// needs the host path to find the file.
bool shows_an_alias(dos_system& dos, std::string_view dos_path);

/// The DOS names of every entry of a folder (hidden and system ones too).
bool folder_dos_names(dos_system& dos, std::string_view folder, std::vector<std::string>& names);

/// A move of a board's file into a folder named by its host path, by host
/// paths: the file, the name it is staged under there, and the name it
/// then takes (its host name or, when that is taken, "name.1", "name.2",
/// ...), both free when planned.
struct planned_move {
  std::string from;
  std::string staged;
  std::string to;
  bool staged_copy = false;  // what is staged is a copy of the bytes (the folder is on another file system)
  bool operator==(const planned_move&) const = default;
};
/// Plans the move of the regular file at a DOS path; nothing, and `why`,
/// when it is not there, the folder is none, or no name is free.
std::optional<planned_move> plan_move_into_folder(dos_system& dos, std::string_view dos_path,
                                                  const std::string& host_folder, std::string& why);
/// The move's first step (see host stage_file); false, and `why`, when it
/// cannot be taken.
bool stage_move(planned_move& move, std::string& why);
/// Gives the staged file its name and takes the board's file away (see
/// host finish_move); false, and `why`, when the board's file stays. The
/// board's folder is told the file is gone.
bool finish_move(dos_system& dos, const planned_move& move, std::string& why);
/// Removes a file of the run's own at a host path, whatever its read-only
/// attribute; true when it is gone.
bool discard_host_file(const std::string& host_path);
/// Removes the folder at a DOS path and everything in it, links not
/// followed; true when nothing is left there.
bool remove_folder_tree(dos_system& dos, std::string_view dos_path);
/// Whether a host path names a regular file.
bool host_file_exists(const std::string& host_path);
/// The SHA-256 (lower-case hex) and size of the file at a host path.
std::optional<std::pair<std::string, std::uint64_t>> host_file_digest(const std::string& host_path);

/// The bytes of a file from `offset` to its end (at most `limit` of them).
std::string read_file_from(dos_system& dos, std::string_view path, std::uint64_t offset, std::size_t limit);

/// SHA-256 (hex) and size of a file's bytes; nothing when it cannot be read.
std::optional<std::pair<std::string, std::uint64_t>> file_digest(dos_system& dos, std::string_view path);

/// Appends bytes to a file (made when missing) in one piece: when they do
/// not all get there (a full disk), the file is cut back to what it was, so
/// a record is whole or absent. False then.
/// `synced`: made to last through a crash before it returns; a scratch
/// file, gone within the second, needs no sync.
enum class append_sync { synced, unsynced };
bool append_whole(dos_system& dos, std::string_view path, std::string_view bytes,
                  append_sync sync = append_sync::synced);

/// Copies a file to a path that does not exist yet.
bool copy_file(dos_system& dos, std::string_view from, std::string_view to);

/// Renames a file within its folder to a name that is not taken there.
bool rename_file(dos_system& dos, std::string_view from, std::string_view to);

}  // namespace krondell
