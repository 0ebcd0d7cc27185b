/*
 * Answers DOS-style searches from folder listings of the host. A search record carries the whole
 * state between calls: folder id, pattern, wanted attributes and the last name found, from which
 * the next call resumes. A search therefore starts with find_first, and the other two record
 * functions give up on a record that is inactive or has no name. The path prober keeps no record
 * between calls; it remembers the last folder resolved and looks names up there directly.
 */
#include "dir_search.h"

#include <algorithm>
#include <cstring>

#include "dos_paths.h"
#include "dos_system.h"

namespace krondell {
namespace {

bool attributes_match(std::uint8_t entry, std::uint8_t wanted) {
  if ((entry & (attr::hidden | attr::system)) != 0) return false;
  // A folder needs its bit in the request, while other entries match whatever was asked: 0x10
  // returns files and folders alike.
  if ((entry & attr::directory) != 0) return (wanted & attr::directory) != 0;
  return true;
}

// DOS date and time words from seconds since 1970 (UTC; the host's zone
// does not matter to anything that reads them).
void set_time_fields(find_record& record, std::int64_t seconds) {
  if (seconds < 315532800) seconds = 315532800;  // DOS dates start in 1980
  std::int64_t days = seconds / 86400;
  const std::int64_t rest = seconds % 86400;
  // Civil date from days (Howard Hinnant's algorithm).
  days += 719468;
  // An era is 400 years, 146097 days. The years inside it start in March, which puts the leap day
  // last; for 1980-01-01 the day of the year is 306 and mp is 10.
  const std::int64_t era = days / 146097;
  const std::int64_t doe = days - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the previous March-based year, so one is added. 2107 is the
  // last year that fits, as 1980 plus the 127 that 7 bits hold.
  const std::int64_t year = std::min<std::int64_t>(yoe + era * 400 + (month <= 2), 2107);
  record.date = static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
  // Seconds are stored halved to fit 5 bits: 13:45:31 gives 13, 45 and 15, so odd seconds are
  // lost.
  record.time = static_cast<std::uint16_t>(((rest / 3600) << 11) | (((rest / 60) % 60) << 5) | ((rest % 60) / 2));
}

void fill_record(find_record& record, const folder_entry& entry) {
  record.attribute = entry.attributes;
  // Sizes over 32 bits are shown as the largest value instead of wrapping to a small one.
  record.size = entry.size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(entry.size);
  set_time_fields(record, entry.modified);
  std::memset(record.name, 0, sizeof record.name);
  // Copies at most 12 characters, so the zeroed 13th byte still ends the name.
  std::memcpy(record.name, entry.dos_name.data(), std::min(entry.dos_name.size(), sizeof record.name - 1));
}

// The first live entry after `after` (or from the start) that matches.
int scan_from(dos_system& dos, find_record& record, std::string_view after) {
  folder_listing& folder = dos.listings().listing(dos.listings().folder_of_id(record.folder));
  if (!folder.readable) return dos_error::no_more_files;
  auto position = folder.entries.begin();
  if (!after.empty())
    position = std::upper_bound(folder.entries.begin(), folder.entries.end(), after,
                                [](std::string_view name, const folder_entry& entry) { return name < entry.dos_name; });
  const std::string& host_folder = dos.listings().folder_of_id(record.folder);
  for (; position != folder.entries.end(); ++position) {
    if (position->deleted || !key_matches(record.pattern, position->key)) continue;
    // Details are asked for only once the name matches, and before the attributes are tested; an
    // entry whose details cannot be had is skipped.
    if (!dos.listings().ensure_details(host_folder, *position)) continue;
    if (!attributes_match(position->attributes, record.search_attributes)) continue;
    fill_record(record, *position);
    return 0;
  }
  return dos_error::no_more_files;
}

}  // namespace

int find_first(dos_system& dos, find_record& record, std::string_view pattern, std::uint8_t attributes) {
  // Cleared before anything can fail, so find_next after a failed search reports no more files
  // instead of continuing an older one.
  record.active = false;
  record.name[0] = '\0';
  const resolved_path folder = resolve_dos_folder(dos, pattern);
  switch (folder.status) {
    case resolve_status::found: break;
    case resolve_status::not_ready: return dos_error::critical;
    // A folder that is missing reads as a file not found; statuses not listed here become path not
    // found.
    case resolve_status::bad_path:
    case resolve_status::missing: return dos_error::file_not_found;
    default: return dos_error::path_not_found;
  }
  record.folder = dos.listings().folder_id(folder.folder);
  record.search_attributes = attributes;
  if (!has_wildcards(folder.last_text)) {
    // A plain name may also be a host name that shows under an alias.
    const folder_entry* entry = dos.listings().find_in_folder(folder.folder, folder.last_text);
    if (entry == nullptr || !dos.listings().ensure_details(folder.folder, *entry) ||
        !attributes_match(entry->attributes, attributes))
      return dos_error::file_not_found;
    // Takes the key of the entry found, since the text asked for may be a host name and not its
    // DOS name.
    record.pattern = entry->key;
    fill_record(record, *entry);
    record.active = true;
    return 0;
  }
  if (!key_of_pattern(folder.last_text, record.pattern)) return dos_error::file_not_found;
  record.active = true;
  const int result = scan_from(dos, record, {});
  // An empty first scan means nothing matched at all, so "no more files" is turned into "file not
  // found".
  return result == 0 ? 0 : dos_error::file_not_found;
}

int find_next(dos_system& dos, find_record& record) {
  // An empty name marks a search that never found an entry, even if the record is active.
  if (!record.active || record.name[0] == '\0') return dos_error::no_more_files;
  const std::string after(record.name);
  return scan_from(dos, record, after);
}

bool refresh_found(dos_system& dos, find_record& record) {
  if (!record.active || record.name[0] == '\0') return false;
  const std::string& host_folder = dos.listings().folder_of_id(record.folder);
  folder_listing& folder = dos.listings().listing(host_folder);
  const folder_entry* found = folder.by_dos_name(record.name);
  if (found == nullptr) return false;
  const folder_entry& entry = *found;
  // On failure the record keeps its old name, which is the place find_next resumes from.
  if (!dos.listings().refresh_details(host_folder, entry) ||
      !attributes_match(entry.attributes, record.search_attributes))
    return false;
  fill_record(record, entry);
  return true;
}

bool file_prober::present(std::string_view path) {
  const std::size_t separator = path.find_last_of("\\/");
  const std::string_view name = separator == std::string_view::npos ? path : path.substr(separator + 1);
  // Patterns, "." and "..", names past a drive letter alone: the search
  // itself knows what they mean.
  if (separator == std::string_view::npos || name.empty() || name == "." || name == ".." || has_wildcards(name)) {
    find_record record;
    return find_first(dos_, record, path, 0x00) == 0;
  }
  const std::string_view folder_text = path.substr(0, separator + 1);
  // The folder text is compared exactly, so "C:\LOGS\" and "c:\logs\" are resolved separately. For
  // "C:\LOGS\A.TXT" the text kept is "C:\LOGS\".
  if (!known_ || folder_text != folder_text_) {
    const resolved_path folder = resolve_dos_folder(dos_, path);
    folder_text_ = folder_text;
    // A failed resolve is remembered as an empty folder, so later paths with the same folder text
    // fail without another try.
    host_folder_ = folder.status == resolve_status::found ? folder.folder : std::string();
    known_ = true;
  }
  if (host_folder_.empty()) return false;
  const folder_entry* entry = dos_.listings().find_in_folder(host_folder_, name);
  return entry != nullptr && dos_.listings().ensure_details(host_folder_, *entry) &&
         attributes_match(entry->attributes, 0x00);
}

}  // namespace krondell
