// What a folder holds as DOS sees it: its entries with their DOS names and
// attributes, and the stamps it was read under. The DOS layer keeps these,
// and the listing cache keeps them between runs.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dos_names.h"

namespace krondell {

/// DOS attribute bits.
namespace attr {
constexpr std::uint8_t read_only = 0x01;
constexpr std::uint8_t hidden = 0x02;
constexpr std::uint8_t system = 0x04;
constexpr std::uint8_t directory = 0x10;
constexpr std::uint8_t archive = 0x20;
}  // namespace attr

/// One entry of a folder as DOS sees it.
struct folder_entry {
  std::string dos_name;   // unique in its folder, upper case
  std::string host_name;  // the name on the host
  name_key key{};
  std::uint8_t attributes = 0;  // the folder bit always; the rest once details_known
  std::uint64_t size = 0;
  std::int64_t modified = 0;
  bool details_known = false;
  bool type_known = true;  // false for a symlink not yet followed
  bool deleted = false;  // removed by this run since the folder was read
  bool link = false;     // a symlink (or untyped): what it names can change unseen
  bool recheck = false;  // kept from an earlier run as hidden or system: read again before it is passed over
};

/// When a listing was read: its folder's identity and stamps (nanoseconds)
/// then, and the time on the folder's file system just before it was read
/// (see folder_listings::take_file_clock), or time_unknown_ns.
struct listing_stamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  std::int64_t taken_ns = 0;
};

/// The taken_ns of a listing read on a file system whose time the run does
/// not know: such a listing never counts as settled.
constexpr std::int64_t time_unknown_ns = std::numeric_limits<std::int64_t>::min();

/// A folder's entries, sorted by DOS name (found by binary search), with
/// O(1) look-ups of the host names that are not their own DOS names.
struct folder_listing {
  bool readable = false;
  std::optional<listing_stamp> stamp;  // none when the folder could not be read
  bool changed = true;                 // differs from the listing cache's copy, or it has none
  std::uint64_t fresh_looks = 0;       // entries looked at afresh (refresh_details) since start_consulting
  std::uint64_t consulted_round = 0;   // the start_consulting round it was last used in
  std::vector<folder_entry> entries;
  /// The entry of this DOS name (upper case), or nullptr.
  const folder_entry* by_dos_name(std::string_view dos_name) const;
  std::unordered_map<std::string, std::uint32_t> by_host_name;
  std::unordered_map<std::string, std::uint32_t> by_upper_host_name;
};

}  // namespace krondell
