// The host's own paths and programs, for a program that works on host paths
// rather than DOS paths: krondell-upload, which board software starts with
// host paths and which starts krondell the way a sysop would.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace krondell {

enum class host_entry { missing, file, folder, other };

/// What a host path names (links followed).
host_entry host_entry_at(const std::string& path);

/// An absolute form of a host path, taken against the current folder; the
/// path need not exist.
std::string absolute_host_path(const std::string& path);
/// The folder that holds a host path's last component.
std::string host_parent_folder(const std::string& path);
/// A name below a host folder.
std::string host_path_below(const std::string& folder, const std::string& name);
/// The folder that holds the running program.
std::string own_folder();

/// Makes a host folder the current folder; false when it cannot.
bool change_host_folder(const std::string& path);

/// The first file called `name` in the folders of the host's PATH; empty
/// when none holds one.
std::string find_on_host_path(std::string_view name);

/// Starts the program at a host path with `arguments` (the first is its
/// name), this process's environment and standard output and error, the
/// null device as input, and waits. The result word as spawn_wait gives it:
/// the exit code, 256 when it was ended by a signal or an exception, -1
/// when nothing could be started.
int run_host_program(const std::string& path, const std::vector<std::string>& arguments);
/// The same with standard output going to the file at `output_path` (made
/// or emptied), for a program whose answer is what it prints.
int run_host_program(const std::string& path, const std::vector<std::string>& arguments,
                     const std::string& output_path);

/// How a program run with a time limit ended.
struct limited_end {
  enum class way { exited, signalled, timed_out, not_started };
  way how = way::not_started;
  int status = 0;  // its exit status, when it exited
};
/// Runs it as run_host_program does (its output to `output_path`), for at
/// most `limit_ms`: one still running then is killed (timed_out), and with
/// it whatever it started, as whatever it left running when it ended.
limited_end run_host_program_limited(const std::string& path, const std::vector<std::string>& arguments,
                                     const std::string& output_path, int limit_ms);

/// The first `limit` bytes of the file at a host path (all of it when it
/// is shorter); empty when it cannot be read.
std::string read_host_file(const std::string& path, std::size_t limit);
/// Its last `limit` bytes.
std::string read_host_file_tail(const std::string& path, std::size_t limit);

/// How a program run under guard ended.
struct guarded_end {
  enum class way { exited, signalled, not_started };
  way how = way::not_started;
  int status = 0;            // its exit status, when it exited
  bool interrupted = false;  // a stop signal reached this process while it ran
};

/// Runs this program's own executable again with `arguments` (its name
/// first) and this process's environment, its standard output and error
/// going to the file log_path, and waits for it as its guard: a stop signal
/// that reaches this process is passed on to it, and the program has 10 s
/// to end before it is killed. Whatever ends the program (a crash, a kill),
/// this process lives on to say so.
guarded_end run_self_guarded(const std::vector<std::string>& arguments, const std::string& log_path);

}  // namespace krondell
