// What tells one run of the program from every other, for the mark a run
// keeps in the scratch folder while it works there: the host it runs on,
// its process id, and when that process started (an id is given again once
// its process has ended; the start tells the two apart).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace krondell {

/// The scratch folder's mark: a name no unpacked member takes.
inline constexpr std::string_view run_mark_name = "_INUSE.TXT";

/// True for the mark's DOS name, in any case.
bool is_run_mark_name(std::string_view dos_name);

struct process_identity {
  std::string host;   // the machine's name, printable characters only
  std::int64_t id = 0;
  std::string start;  // when it started, as the host keeps it; empty when it keeps none
};

/// This process.
process_identity this_process();

/// How a process named by an identity on this host stands now.
enum class process_presence {
  running,  // a process of its id runs, and started when it says (or its start is not known)
  gone,     // no process has its id, or the one that has it started at another time
};
process_presence presence_on_this_host(const process_identity& process);

class dos_system;

/// The largest mark read: anything longer is no mark of a run.
inline constexpr std::size_t max_run_mark_size = 1024;

/// The DOS path of the mark in a folder (a DOS path, a drive's root too).
std::string run_mark_path(std::string_view folder);

/// Writes the mark into a folder, where none may be yet, in one piece;
/// false (and nothing left) when it cannot be written. Its stamp then
/// tells the run the time on that file system (take_file_clock).
bool write_run_mark(dos_system& dos, std::string_view folder, std::string_view text);

/// The bytes of a folder's mark; nothing when there is none, or it is a
/// link, no regular file, or longer than max_run_mark_size.
std::optional<std::string> read_run_mark(dos_system& dos, std::string_view folder);

}  // namespace krondell
