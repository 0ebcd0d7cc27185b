// The host operating system as the platform layer sees it. Only platform/
// includes this header; host_posix.cpp and host_win32.cpp implement it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "file_identity.h"
#include "host_paths.h"
#include "native_handle.h"

namespace krondell::host {

enum class entry_type { file, directory, other };

struct entry_info {
  std::string name;
  entry_type type = entry_type::other;
  bool read_only = false;
  bool hidden = false;
  bool system = false;
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // seconds since 1970, local time not applied
  bool details = false;       // read_only, hidden, system, size and modified are known
  bool type_known = true;     // false for a symlink not yet followed
};

/// How an access to the host failed, in the terms DOS cares about.
enum class access { ok, not_found, not_ready, failed };

/// Lists a folder (without "." and ".."); symlinks count as their targets,
/// dangling ones are left out. Regular files and folders come with their
/// type only (details false): a name look-up needs no more, and a folder of
/// thousands of files then costs no system call per file.
access list_folder(const std::string& path, std::vector<entry_info>& entries);

/// Fills in the details of a listed entry: stat and the DOS attributes.
access read_details(const std::string& path, entry_info& info);

/// What tells whether a folder changed since it was read: its identity and
/// the times of its last change (nanoseconds since 1970). A folder's stamps
/// move when an entry is added, removed or renamed, never when a file in it
/// is rewritten, chmodded or given other extended attributes.
struct folder_stamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  bool operator==(const folder_stamp&) const = default;
};

/// The stamp of a folder (following symlinks); not_found when it is none.
access read_folder_stamp(const std::string& path, folder_stamp& stamp);
/// The same stamps of a regular file (following symlinks); not_found when
/// it is none. A rewrite moves its mtime and ctime.
access read_file_stamp(const std::string& path, folder_stamp& stamp);

/// list_folder, also giving the stamp of the folder read, taken from the
/// open folder before its first entry is read: a change made while it is
/// read moves the stamp past the one given.
access list_folder(const std::string& path, std::vector<entry_info>& entries, folder_stamp& stamp);

/// A folder held open, so the details of its entries are read relative to
/// it rather than by full path. Closed with close_file.
std::optional<native_handle> open_folder(const std::string& path);
/// read_details for the entry `name` of an open folder.
access read_details_at(native_handle folder, const std::string& name, entry_info& info);

/// How many reads of each kind this process has made of folders and
/// entries: tests count them to see what a cached listing spares.
struct call_counts {
  std::uint64_t folder_listings = 0;  // folders read entry by entry
  std::uint64_t folder_stamps = 0;    // folder stamps read alone
  std::uint64_t entry_stats = 0;      // stat of one entry
  std::uint64_t attribute_reads = 0;  // extended attributes of one entry
};
call_counts calls_so_far();

/// Facts about one path (following symlinks).
access stat_path(const std::string& path, entry_info& info);

/// Whether a drive's root folder can be read.
access probe_root(const std::string& path);

bool make_folder(const std::string& path);
/// Deletes a regular file; refuses a file whose owner write bit is clear.
bool remove_file(const std::string& path);
bool rename_path(const std::string& from, const std::string& to);
/// Deletes a regular file of the program's own, whatever its read-only
/// attribute; true when it is gone.
bool discard_file(const std::string& path);
/// Copies a regular file to a new file (never over an existing one).
bool copy_file(const std::string& from, const std::string& to);

/// Interrupt and terminate signals only set a flag from now on, and the
/// programs spawn_and_wait starts ignore the interrupt (Ctrl-C reaches the
/// terminal's whole process group): the program ends their work first.
void catch_interrupts();
bool interrupt_requested();

/// How a step of a move ended, and the host's words when it failed.
enum class move_outcome { moved, taken, failed };
struct move_step {
  move_outcome outcome = move_outcome::failed;
  std::string error;
  bool copied = false;  // stage_file: the staged file holds a copy of the bytes
};
/// The first step of a move into the folder of `staged`, the original
/// left where it is. On the original's own file system (volume) an empty
/// file under the name `staged`, showing the folder takes new names; on
/// another, a copy of the bytes under that name, made to last through a
/// crash. Never over an existing entry.
move_step stage_file(const std::string& from, const std::string& staged);
/// The last step. With a staged copy: it takes the name `to` (skipped
/// when it is gone, once it has), then the original is removed whatever
/// its read-only attribute; when that cannot be, `to` is removed again,
/// and the file is only where it was. Without one: the original is renamed
/// to `to` in one step, and the empty staged file goes. Never replaces an
/// entry; the original is checked gone. Whenever the process is killed the
/// file is at one place or, across file systems, both, whole, never at
/// neither.
move_step finish_move(const std::string& from, const std::string& staged, const std::string& to, bool staged_copy);

std::string current_folder();
/// One variable of this process's environment.
std::optional<std::string> environment(const std::string& name);
/// This process's whole environment, as "NAME=value" texts.
std::vector<std::string> environment_block();

/// The host name of the entry of a folder whose short name the host gave as
/// `short_name` (Windows' 8.3 names, "PROGRA~1"); nullopt when none has it,
/// and always on POSIX, which has no such names.
std::optional<std::string> long_name(const std::string& folder, std::string_view short_name);

/// An absolute path with every link resolved; nullopt when it names nothing.
std::optional<std::string> real_path(const std::string& path);

/// Makes a folder this process's current folder; false when it cannot.
bool change_folder(const std::string& path);
/// An absolute form of a path, taken against the current folder by text
/// (on Windows also against the current folder of a named drive, "D:x");
/// links are not followed and the path need not exist.
std::string absolute_path(const std::string& path);

/// Opens a folder and takes an exclusive advisory lock on it, waiting for
/// another holder (`waiting` is called once before a wait). The lock goes
/// with the handle: close_file releases it, and a program started later
/// never inherits it.
std::optional<native_handle> lock_folder(const std::string& path, const std::function<void()>& waiting);

// Files by handle.
using file_handle = native_handle;
/// read opens only a regular file, and never waits to open it (a FIFO or a
/// device in its place is refused). append_regular appends to a regular
/// file, making it when missing, and refuses a symlink or anything else in
/// its place.
enum class open_kind { read, write_truncate, write_append, read_write, read_append, create_exclusive, append_regular };
/// Why an open failed: nothing there, something other than a file (a
/// folder, FIFO, device, or a symlink where none is followed), or else.
enum class open_failure { none, missing, not_regular, failed };
/// Opens a file; create modes make it with mode 0666 less the umask. Never
/// follows a symlink in the last component when creating exclusively.
std::optional<file_handle> open_file(const std::string& path, open_kind kind);
std::optional<file_handle> open_file(const std::string& path, open_kind kind, open_failure& why);
/// A C stream over an open file, which it then owns (closed by fclose); on
/// failure the file is closed and nullptr comes back.
std::FILE* stream_of(file_handle file, const char* mode);
/// The C runtime descriptor of a stream, for libraries that take one.
int stream_descriptor(std::FILE* stream);
/// Reads up to size bytes; -1 on error.
long read_file(file_handle file, void* buffer, std::size_t size);
/// Writes all bytes; false on error or short write.
bool write_file(file_handle file, const void* data, std::size_t size);
bool seek_file(file_handle file, std::int64_t offset, bool from_end);
std::int64_t file_size(file_handle file);
std::int64_t tell_file(file_handle file);
bool truncate_file(file_handle file, std::int64_t size);
/// The identity of an open file (file_identity.h); false when it cannot be read.
bool read_open_identity(file_handle file, file_identity& identity);
/// The identity of the regular file at a path now (following symlinks);
/// not_found when nothing, or something other than a regular file, is there.
access read_path_identity(const std::string& path, file_identity& identity);
bool sync_file(file_handle file);
bool close_file(file_handle file);

/// The program's standard output.
native_handle standard_output();
bool is_terminal(native_handle handle);
/// Whether a terminal shows UTF-8 text: on POSIX when the locale says so; a
/// Windows console always (write_terminal hands it UTF-16).
bool terminal_shows_utf8(bool utf8_locale);
/// Writes text to a terminal: POSIX writes the bytes; Windows writes the
/// UTF-8 text through WriteConsoleW, as the console takes no bytes as text
/// of their own. False when not all of it was written.
bool write_terminal(native_handle handle, std::string_view text);

/// Redirections of a started program; empty paths inherit.
struct spawn_io {
  std::string input;   // empty: the null device
  std::string output;  // empty: inherited
  bool append_output = false;
};

enum class spawn_outcome { exited, signalled, not_found, not_started };
/// Starts an executable directly (no shell) with the given environment
/// ("NAME=value" texts) and waits for it.
spawn_outcome spawn_and_wait(const std::string& path, const std::vector<std::string>& arguments,
                             const std::vector<std::string>& environment, const spawn_io& io, int& exit_code);

/// Starts an executable as spawn_and_wait does, in a session and process
/// group (on Windows a job) of its own, so it has no terminal to wait on,
/// and waits at most limit_ms for it. One still
/// running then is killed with whatever it started, and `timed_out` says
/// so (the outcome is then signalled). What it started and left running
/// when it ended goes with it too: nothing it began outlives the wait
/// (on Windows 7, which nests no jobs, only the program itself when this
/// process runs in a job already).
spawn_outcome spawn_and_wait_limited(const std::string& path, const std::vector<std::string>& arguments,
                                     const std::vector<std::string>& environment, const spawn_io& io, int limit_ms,
                                     int& exit_code, bool& timed_out);

/// Starts an executable as spawn_and_wait does, its standard output and
/// error going to the file log_path (made or emptied), and waits for it as
/// its guard: an interrupt, terminate or hang-up signal that reaches this
/// process meanwhile does not end this process but is passed on to the
/// program (as a terminate signal), which then has grace_ms to end before
/// it is killed; `interrupted` says one came. Those signals stay blocked
/// afterwards: a guard only finishes up and exits. Windows has no such
/// signals: Ctrl-C reaches both, and only the program ends of it.
spawn_outcome spawn_guarded(const std::string& path, const std::vector<std::string>& arguments,
                            const std::vector<std::string>& environment, const std::string& log_path, int grace_ms,
                            int& exit_code, bool& interrupted);
/// The running program's own executable.
std::string executable_path();
/// Gives an entry a name that must be free: never replaces an entry.
bool rename_no_replace(const std::string& from, const std::string& to);

/// A program started to run beside this process for a while (a daemon this
/// process needs for its duration), not waited for. It runs in a process
/// group of its own, so a Ctrl-C at the terminal reaches only this process,
/// which ends it when it is done with it; it dies with this process all the
/// same. Standard input is the null device; standard output and error go
/// to the file log_path (made or emptied; never through a link). `id`
/// names it to the calls below.
spawn_outcome start_program(const std::string& path, const std::vector<std::string>& arguments,
                            const std::vector<std::string>& environment, const std::string& log_path,
                            std::int64_t& id);
/// Whether start_program can work on this host.
bool background_programs_available();
/// Whether a program so started is still running (one that ended is reaped).
bool program_running(std::int64_t id);
/// Asks it to end, waits up to grace_ms for it, then kills it; reaps it.
void stop_program(std::int64_t id, int grace_ms);
/// Waits this long: the step of a bounded poll.
void pause_ms(int milliseconds);
/// This process's id, as texts name it.
std::int64_t process_id();
/// When the process of an id started, as the host keeps it: a text that
/// tells it from every other process that had or will have the id. Nothing
/// when no process of that id runs (one that has ended but is not yet
/// reaped counts as ended); empty when one runs and its start cannot be read.
std::optional<std::string> process_start(std::int64_t id);
/// This machine's name on the network; empty when it has none.
std::string machine_name();

/// A new folder only this user may enter, under the host's folder for
/// temporary files (TMPDIR, else /tmp), named prefix and a unique tail.
std::optional<std::string> make_temp_folder(const std::string& prefix);
/// Removes a folder and everything in it, links themselves, never what they name.
bool remove_tree(const std::string& path);
/// Makes a symbolic link at `link` to `target`.
bool link_file(const std::string& target, const std::string& link);

}  // namespace krondell::host
