// The folders DOS sees: each host folder's listing with its DOS names, read
// once and kept, the listings kept between runs (listing_cache) and the
// time on each file system that dates them, the folders a run consulted,
// and small numbers for folders.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "drive_map.h"
#include "folder_listing.h"
#include "native_handle.h"

namespace krondell {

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

/// The time on a file system (nanoseconds since 1970), given the stamp a
/// file the run has just written there got (dos_settings::file_clock_ns).
using file_clock_function = std::function<std::int64_t(std::int64_t stamped_ns)>;

class listing_cache;

class folder_listings {
public:
  /// Folders on the drives of `drives`, which hears of a folder that fails
  /// and lets go of the paths resolved through listings let go of here.
  /// `file_clock_ns` empty: a stamp is the time it was made.
  folder_listings(drive_map& drives, file_clock_function file_clock_ns);
  ~folder_listings();
  folder_listings(const folder_listings&) = delete;
  folder_listings& operator=(const folder_listings&) = delete;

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
  /// The time on the file system of this device, as the last file the run
  /// wrote there was stamped (take_file_clock); time_unknown_ns when the
  /// run has written nothing there.
  std::int64_t file_time(std::uint64_t device) const;
  /// What tells the time on a file system from a stamp (empty: the stamp).
  const file_clock_function& file_clock_ns() const { return file_clock_ns_; }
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

private:
  drive_map& drives_;
  file_clock_function file_clock_ns_;
  std::unordered_map<std::string, std::unique_ptr<folder_listing>> folders_;
  std::vector<std::string> folder_ids_;
  std::unordered_map<std::string, std::uint32_t> folder_id_of_;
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
  void write_file_clock();
};

/// begin_fresh_reads for as long as it lives.
class fresh_reads {
public:
  explicit fresh_reads(folder_listings& listings) : listings_(listings) { listings_.begin_fresh_reads(); }
  ~fresh_reads() { listings_.end_fresh_reads(); }
  fresh_reads(const fresh_reads&) = delete;
  fresh_reads& operator=(const fresh_reads&) = delete;

private:
  folder_listings& listings_;
};

}  // namespace krondell
