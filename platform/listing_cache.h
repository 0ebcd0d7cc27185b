// Folder listings kept in a file between runs (the rule is told at
// folder_listings::use_listing_cache). Nothing read from the file is used
// unless its folder's stamps still match.
//
// The file, all integers little-endian:
//   "KRDLST\r\n", u32 format version, u16 length + the program's version,
//   u32 folder count, the folders, u64 FNV-1a of every byte before it.
//   A folder: u32 length of what follows, u16 length + host path, u64
//   device, u64 inode, i64 mtime ns, i64 ctime ns, i64 when it was read
//   (ns, by its file system's clock), u32 entry count, the entries.
//   An entry: u16 length + host name, u8 length + DOS name, u8 DOS
//   attributes, u8 flags (1 details known, 2 type known), u64 size, i64
//   modified (seconds).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "folder_listing.h"

namespace krondell {

namespace host {
struct folder_stamp;
}  // namespace host

/// A listing read sooner than this after its folder's last change is not
/// trusted: a later change could fall within the same time stamp.
constexpr std::int64_t listing_settle_ns = 2'000'000'000;

/// True when a listing was read at least listing_settle_ns after its
/// folder's last change, both by the clock of the folder's file system.
bool listing_settled(const listing_stamp& stamp);

/// True when a listing read under `kept` still stands for its folder,
/// whose stamps are now those of `now` (taken_ns of `now` unused).
bool listing_still_holds(const listing_stamp& kept, const listing_stamp& now);

/// A folder's stamps as the host gives them, read when the time on its
/// file system was `taken_ns`.
listing_stamp listing_stamp_of(const host::folder_stamp& stamp, std::int64_t taken_ns);

/// The checksum that ends a cache file, of every byte before it.
std::uint64_t listing_cache_checksum(std::string_view bytes);

class listing_cache {
public:
  /// The cache in `path`, written through `temp_path`; reads the file now
  /// (one missing, unreadable, damaged or foreign holds nothing).
  listing_cache(std::string path, std::string temp_path);

  /// Whether the file holds a listing of this folder.
  bool holds(const std::string& host_folder) const;
  /// Whether it holds one read under these very stamps (taken_ns aside).
  bool holds_as_read(const std::string& host_folder, const listing_stamp& stamp) const;

  /// The kept listing of a folder when it still holds for the folder's
  /// stamps `now`; its entries without look-up indexes. Either way the
  /// file's copy is let go of: the run's own listing replaces it.
  std::unique_ptr<folder_listing> take(const std::string& host_folder, const listing_stamp& now);

  /// Writes `listings` (settled and readable ones; others left out), then
  /// the kept ones not taken, to a temporary synced and renamed over the
  /// file. False, the file as it was, when that fails.
  bool save(const std::vector<std::pair<const std::string*, const folder_listing*>>& listings) const;

private:
  struct kept_folder {
    listing_stamp stamp;
    std::size_t entries_at = 0;  // where its entry count starts in bytes_
    std::size_t begin = 0;       // its record (length field included) in bytes_
    std::size_t end = 0;
  };

  std::string path_;
  std::string temp_path_;
  std::string bytes_;
  std::unordered_map<std::string, kept_folder> kept_;
};

}  // namespace krondell
