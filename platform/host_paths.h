// Host paths: how the host spells a folder and a file, and where its
// standard places are. DOS paths (dos_paths.h) are not host paths; these
// functions never look at a drive letter or a '\'. The host files answer
// them, so nothing else in the program assumes a separator or a root.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace krondell::host {

/// The root of the host's folder tree.
std::string root_folder();
/// True when the path starts at a root rather than at the current folder.
bool is_absolute_path(std::string_view path);
/// The path's components; repeated and trailing separators count as none.
std::vector<std::string> split_path(std::string_view path);
/// A name (or relative path) below a folder; the folder alone when the
/// name is empty, the name alone when the folder is.
std::string join_path(std::string_view folder, std::string_view name);
/// Components below a root (the host's root when it is empty); the root
/// when there are none.
std::string join_path(std::string_view root, const std::vector<std::string>& components);
/// True when the path is the root itself or lies below it (by text; both
/// are taken as given, without following links).
bool is_within(std::string_view path, std::string_view root);
/// The components of a path below a root it lies within.
std::vector<std::string> components_below(std::string_view path, std::string_view root);
/// The folder that holds the last component; "." for a bare name.
std::string parent_folder(std::string_view path);
/// The last component ("" when the path ends in a separator).
std::string last_component(std::string_view path);
/// The path without separators at its end (a root stays a root).
std::string without_trailing_separators(std::string_view path);

/// The device that reads as empty and swallows what is written.
std::string null_device();
/// Where this host keeps the ClamAV signature databases.
std::string default_signature_folder();
/// The clamd SCAN.EXE scans through when KRONDELL_CLAMD names none, on a
/// host whose programs have no engine of their own (Windows: ClamAV's
/// service on 127.0.0.1:3310); empty where SCAN.EXE scans in-process.
std::string default_clamd_address();
/// The folder that holds the running executable.
std::string executable_folder();

/// The host folder of each drive A: to Z: when no drive map is given (empty:
/// not mapped). POSIX maps C: to the root; Windows maps each drive letter
/// the system has to its own root ("D:\\").
std::array<std::string, 26> default_drive_roots();

/// Whether the companion tools' folder is searched before PATH. POSIX keeps
/// PATH first; Windows' PATH holds the system's own SORT.EXE, which knows
/// nothing of the DOS names the run hands it.
bool tools_before_search_list();

/// Whether a command interpreter is the host's own shell (Windows' cmd.exe),
/// which knows nothing of the DOS names or the companion tools: the run's
/// command lines then go to COMMAND.COM instead. Never on POSIX.
bool is_host_shell(std::string_view program);

}  // namespace krondell::host
