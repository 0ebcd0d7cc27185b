// The DOS personality of the host: drive map, folder copies with their DOS
// names, the critical-error vector and standard output. One object owns all
// of it; the program creates it in main and passes it on.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "console.h"
#include "folder_listing.h"
#include "dos_names.h"
#include "native_handle.h"

namespace krondell {

/// Critical-error codes handed to the hook (low byte).
namespace critical {
constexpr unsigned drive_not_ready = 2;
constexpr unsigned general_failure = 0x0C;
}  // namespace critical

/// A folder of the program search list by names alone (no DOS names made:
/// /usr/bin holds thousands), kept across program starts while the
/// folder's stamps are those it was read under.
struct program_folder {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  bool trusted = false;  // read long enough after the folder's last change
  std::int64_t seen_ns = 0;  // the machine's clock when the folder was first read under these stamps
  /// Host names by the 8.3 name they spell; empty when several spell it.
  std::unordered_map<std::string, std::string> by_83_name;
};

/// What a names-only look-up of a program found.
enum class program_lookup {
  found,
  absent,
  unknown,  // the names alone cannot tell (an alias may hold the name): ask the full listing
};

/// Drive letters mapped to host folders: "C=/srv/bbs;A=/media/floppy", or
/// on Windows "C=C:\\wwiv;D=\\\\server\\share" (each folder an absolute host
/// path). A text that maps no drive gives the host's own map: C: the root
/// on POSIX, each drive letter itself on Windows.
std::array<std::string, 26> parse_drive_map(std::string_view text);

/// What the DOS layer takes from its surroundings. Read once, by main, so
/// nothing below it looks at the environment, and tests pass their own.
struct dos_settings {
  /// Host folder of each drive A: to Z:; empty: not mapped.
  std::array<std::string, 26> drives;
  /// The companion tools' folder (host path); empty when none.
  std::string tools_folder;
  /// The program search list (PATH), DOS or host folders.
  std::string path;
  /// The command interpreter (COMSPEC); empty: "command.com".
  std::string comspec;
  /// Text shown on a UTF-8 terminal is CP437 turned into UTF-8.
  bool utf8_locale = false;
  /// The environment handed to programs started, "NAME=value" each;
  /// KRONDELL_TOOLS is set to tools_folder on top of it.
  std::vector<std::string> environment;
  /// The machine's clock (nanoseconds); empty: a steady one. Only the time
  /// between two looks at a folder is taken from it, never a time of day:
  /// a file server's clock may lag the machine's by seconds, so a folder's
  /// stamps are judged by its own file system's time (file_clock_ns).
  std::function<std::int64_t()> clock_ns;
  /// The time on a file system (nanoseconds since 1970), given the stamp a
  /// file the run has just written there got; empty: that stamp. Tests set
  /// one to stand for a board quiet for a while: none waits for a clock.
  std::function<std::int64_t(std::int64_t stamped_ns)> file_clock_ns;
  /// A host file that takes what the console writes and the standard
  /// output of every program started (appended); empty: standard output.
  std::string output_file;
};

/// The listing cache's file in the folder given to use_listing_cache, and
/// the temporary it is written to first.
constexpr std::string_view listing_cache_name = "KRONDELL.LST";
constexpr std::string_view listing_cache_temp_name = "KRONDELL.LS$";
/// The file each run rewrites beside the listing cache, whose stamp tells
/// the time on that file system (see take_file_clock).
constexpr std::string_view file_clock_name = "KRONDELL.CLK";

/// How many reads of folders and entries this process has made: what a
/// cached listing spares shows in them.
struct host_read_counts {
  std::uint64_t folder_listings = 0;  // folders read entry by entry
  std::uint64_t folder_stamps = 0;    // a folder's stamps read alone
  std::uint64_t entry_stats = 0;      // one entry's size, time and mode
  std::uint64_t attribute_reads = 0;  // one entry's extended attributes
};
host_read_counts host_reads_so_far();

/// The settings from this process's environment: KRONDELL_DRIVES,
/// KRONDELL_TOOLS (unset: the dos folder beside the executable, or
/// ../lib/krondell/dos, or its own folder, whichever holds COMMAND.COM),
/// PATH, COMSPEC, the locale (LC_ALL, LC_CTYPE, LANG) and the whole
/// environment for the programs started.
dos_settings dos_settings_from_environment();

/// A DOS folder path already resolved to its host folder.
struct resolved_folder {
  std::string host_path;
};

using critical_error_handler = std::function<void(unsigned device_error, unsigned error_code, const void* header)>;

class listing_cache;

class dos_system {
public:
  explicit dos_system(dos_settings settings);
  ~dos_system();
  dos_system(const dos_system&) = delete;
  dos_system& operator=(const dos_system&) = delete;

  console& out() { return out_; }
  /// The settings another DOS of this process takes to work as this one
  /// does now (drives, tools, search list, interpreter, the environment
  /// handed to programs as SET left it, the clocks), writing to
  /// `output_file`.
  dos_settings settings_for_another(std::string output_file) const;
  /// Where the console and the programs started write; empty: standard output.
  const std::string& output_file() const { return output_file_; }

  /// Installs the program's critical-error hook (interrupt 24h).
  void set_critical_error_vector(critical_error_handler handler) { critical_ = std::move(handler); }
  void raise_critical_error(unsigned error_code);

  const std::string& drive_root(char letter) const;
  bool drive_ready(char letter);
  /// The current drive: the mapped drive whose folder holds the current
  /// folder (longest match), else C.
  char current_drive();
  const std::string& current_folder();

  /// The listing of a host folder, read once and kept.
  folder_listing& listing(const std::string& host_folder);
  /// An entry of a folder by DOS name, then host name, then host name
  /// case-blind; nullptr when none.
  const folder_entry* find_in_folder(const std::string& host_folder, std::string_view name);
  /// A stable small number for a host folder (search records keep it).
  std::uint32_t folder_id(const std::string& host_folder);
  const std::string& folder_of_id(std::uint32_t id) const;

  /// Reads an entry's attributes, size and time when they are not known
  /// yet (a listing reads names and types only). False when the entry is
  /// gone from the host.
  bool ensure_details(const std::string& host_folder, const folder_entry& entry);

  /// Reads an entry's attributes, size and time anew, whatever is known:
  /// for what a folder's stamps do not show (a hidden or read-only bit set,
  /// a file rewritten in place). False when the entry is gone.
  bool refresh_details(const std::string& host_folder, const folder_entry& entry);

  /// Keeps folder listings between runs, in the file listing_cache_name in
  /// `host_folder` (read now; written by save_listing_cache).
  ///
  /// A folder's kept listing (names, DOS names, types, attributes, size and
  /// time) stands in for reading the folder only while the folder's device,
  /// inode, mtime and ctime (nanoseconds) are what they were when it was
  /// read, and only when it was read at least 2 s after the folder's last
  /// change: a change within the coarsest time stamp of the file systems
  /// boards use (FAT's 2 s, SMB) could leave the stamps as they were. A file
  /// that cannot be read, is damaged, or was written by another version of
  /// the program is ignored, and written anew.
  ///
  /// Those 2 s are counted on the clock of the folder's own file system,
  /// which stamps it, never the machine's: a file server's clock may lag
  /// the machine's by seconds, and a listing taken a moment after a change
  /// would pass for settled. So this rewrites file_clock_name in
  /// `host_folder` now and takes its stamp as the time there (as the
  /// scratch folder's mark is taken, see take_file_clock). A folder on a
  /// file system the run has written nothing on has no known time: its
  /// listing serves this run until it is let go of, and is never kept nor
  /// trusted again (no guess at another machine's clock). The run's own
  /// folders (this one, and those given to own_folder) are never served
  /// from a kept listing at all.
  ///
  /// Stamps show entries added, removed and renamed; they do not show a
  /// file's hidden bit (user.DOSATTRIB), read-only bit or contents changed
  /// in place. Kept entries that were hidden or system are read afresh
  /// when a search meets them, so a file made visible is never passed over;
  /// the other kept details are hints: ask refresh_details (or refresh_found)
  /// for what a decision rests on.
  ///
  /// On NFS the client's attribute cache (acdirmin to acdirmax, 30 s to 60 s by
  /// default) can show a folder's old stamps for that long after another
  /// host changed it: such a folder looks unchanged until the cache expires
  /// (mount with actimeo=0, or noac, where that matters).
  void use_listing_cache(const std::string& host_folder);
  /// A file the run has just written and closed (the clock file, the
  /// scratch folder's mark): its stamp is the time on its file system now,
  /// by which the folders read there from now on are dated. Nothing when
  /// its stamps cannot be read.
  void take_file_clock(const std::string& host_path);
  /// A folder the run writes in every time (the scratch folder): its
  /// listing is never taken from a kept one, whatever its stamps say, as a
  /// change the run made within one stamp tick would go unseen.
  void own_folder(const std::string& host_folder);
  /// Until end_fresh_reads, each folder asked for is read from the host
  /// the first time, whatever listing of it is kept: for a name the run was
  /// told of, which no kept listing is to answer for. Entries found before
  /// begin_fresh_reads are not to be used after it.
  void begin_fresh_reads();
  void end_fresh_reads();

  /// Writes the listings read in this run (those read too soon after their
  /// folder changed left out), with the kept ones not looked at, to the
  /// cache: to a temporary beside it, synced, then renamed over it, so a
  /// crash leaves the old cache or the new one. False when it could not be
  /// written (the old one then stays) or no cache is in use.
  bool save_listing_cache();

  /// From now on, consulted_folders tells what is used from now on.
  void start_consulting();
  /// A host folder whose listing was used since start_consulting: the
  /// stamps it was read under (none when it could not be read), how many
  /// of its entries were looked at afresh since then (refresh_details: what
  /// a decision rests on that its stamps do not show), and whether it holds
  /// hidden or system entries (their bits can change and the stamps stay).
  struct consulted_folder {
    std::string host_folder;
    std::optional<listing_stamp> stamp;
    std::uint64_t fresh_looks = 0;
    bool hides_entries = false;
  };
  std::vector<consulted_folder> consulted_folders() const;
  /// The stamps of a host folder, or of a regular file, as they are now
  /// (taken_ns: the time on its file system, as take_file_clock last
  /// learnt it); none when it is not there.
  std::optional<listing_stamp> folder_stamp_now(const std::string& host_folder);
  std::optional<listing_stamp> file_stamp_now(const std::string& host_path);

  /// The entry with exactly this host name, or nullptr.
  const folder_entry* entry_by_host_name(const std::string& host_folder, std::string_view host_name);

  /// The run deleted an entry: keep the copy, mark it.
  void note_deleted(const std::string& host_folder, std::string_view host_name);
  /// The run created or renamed something in a folder: read it anew.
  void forget_folder(const std::string& host_folder);
  /// Another program ran: every folder may have changed.
  void forget_all_folders();

  /// A program in a host folder of the search list by a plain 8.3 name,
  /// from the folder's kept names; host_path gets its path when found.
  program_lookup find_program(const std::string& host_folder, std::string_view name, std::string& host_path);
  /// The host folder a search list entry named last time, kept across
  /// program starts (find_program checks the folder is still there).
  const std::string* search_folder(const std::string& entry) const;
  void remember_search_folder(const std::string& entry, std::string host_folder);
  /// A program named by an anchored path (the interpreter), resolved once
  /// and kept while that host file is there.
  const std::string* resolved_program(std::string_view name);
  void remember_program(std::string_view name, std::string host_path);

  /// Folder paths resolved before, by their DOS text: a log of thousands
  /// of lines names the same few folders. Dropped with the folder copies.
  const resolved_folder* resolved(std::string_view dos_folder) const;
  void remember_resolved(std::string_view dos_folder, resolved_folder folder);

  /// The companion tools' folder (host path), searched after PATH (before
  /// it on Windows); empty when none.
  const std::string& tools_folder() const { return tools_folder_; }
  /// The program search list (PATH).
  const std::string& search_list() const { return search_list_; }
  /// The command interpreter named by COMSPEC; empty when none.
  const std::string& comspec() const { return comspec_; }
  /// A new search list or interpreter, as DOS's SET gives one; the
  /// environment handed to programs stays as it was.
  void set_search_list(std::string path) { search_list_ = std::move(path); }
  void set_comspec(std::string comspec) { comspec_ = std::move(comspec); }
  /// A variable of the environment handed to programs started.
  std::optional<std::string> variable(std::string_view name) const;
  /// Sets a variable of the environment handed to programs started, as
  /// DOS's SET does; nullopt removes it.
  void set_variable(std::string_view name, std::optional<std::string> value);
  /// The environment handed to programs started.
  const std::vector<std::string>& child_environment() const { return child_environment_; }

private:
  std::array<std::string, 26> drives_;
  std::array<std::int8_t, 26> drive_state_{};  // 0 unknown, 1 ready, -1 not ready
  std::string tools_folder_;
  std::string search_list_;
  std::string comspec_;
  std::vector<std::string> child_environment_;
  std::string current_folder_;
  char current_drive_ = 0;
  std::unordered_map<std::string, std::unique_ptr<folder_listing>> folders_;
  std::unordered_map<std::string, resolved_folder> resolved_;
  std::unordered_map<std::string, program_folder> program_folders_;
  std::unordered_map<std::string, std::string> search_folders_;
  std::unordered_map<std::string, std::string> resolved_programs_;
  std::vector<std::string> folder_ids_;
  std::unordered_map<std::string, std::uint32_t> folder_id_of_;
  critical_error_handler critical_;
  std::string output_file_;
  console out_;
  std::function<std::int64_t()> clock_ns_;
  std::function<std::int64_t(std::int64_t)> file_clock_ns_;
  // The time on each file system (by device) the run has written on, as
  // the last file it wrote there was stamped.
  std::unordered_map<std::uint64_t, std::int64_t> file_clocks_;
  std::unique_ptr<listing_cache> cache_;
  std::string cache_folder_;
  std::unordered_set<std::string> own_folders_;
  bool fresh_reads_ = false;
  std::unordered_set<std::string> read_fresh_;  // folders read afresh since begin_fresh_reads
  // Listings let go of in this run, kept for the cache (their stamps say
  // whether they still hold next time).
  std::unordered_map<std::string, std::unique_ptr<folder_listing>> retired_;
  // The last folder whose entries' details were read, held open so they
  // are read relative to it.
  std::string held_folder_path_;
  host::native_handle held_folder_;

  std::string last_listing_path_;
  folder_listing* last_listing_ = nullptr;
  std::uint64_t consult_round_ = 0;

  folder_listing& remember_last(const std::string& host_folder, folder_listing& listing);
  std::unique_ptr<folder_listing> cached_listing(const std::string& host_folder);
  void note_changed(const std::string& host_folder);
  bool read_entry_details(const std::string& host_folder, folder_entry& entry);
  const host::native_handle* held_folder(const std::string& host_folder);
  void release_held_folder();
  void retire(const std::string& host_folder, std::unique_ptr<folder_listing> listing);
  std::int64_t file_time(std::uint64_t device) const;
  void write_file_clock();
};

/// begin_fresh_reads for as long as it lives.
class fresh_reads {
public:
  explicit fresh_reads(dos_system& dos) : dos_(dos) { dos_.begin_fresh_reads(); }
  ~fresh_reads() { dos_.end_fresh_reads(); }
  fresh_reads(const fresh_reads&) = delete;
  fresh_reads& operator=(const fresh_reads&) = delete;

private:
  dos_system& dos_;
};

}  // namespace krondell
