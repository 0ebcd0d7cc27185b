#include "folder_listings.h"

#include <algorithm>

#include "dos_names.h"
#include "fixed_string.h"
#include "host.h"
#include "listing_cache.h"

namespace krondell {
namespace {

// A case-blind host name that more than one entry has.
constexpr std::uint32_t ambiguous = 0xFFFFFFFFu;

std::uint8_t attributes_of(const host::entry_info& info) {
  std::uint8_t bits = info.type == host::entry_type::directory ? attr::directory : attr::archive;
  if (info.read_only) bits |= attr::read_only;
  if (info.hidden) bits |= attr::hidden;
  if (info.system) bits |= attr::system;
  return bits;
}

std::string upper_text(std::string_view text) {
  std::string out(text);
  for (char& ch : out) ch = dos_upper(ch);
  return out;
}

// The look-ups of a listing whose entries are in DOS-name order.
void index_entries(folder_listing& listing) {
  for (std::uint32_t i = 0; i < listing.entries.size(); ++i) {
    const folder_entry& entry = listing.entries[i];
    // A valid 8.3 name is looked up by DOS name alone, so only the other
    // host names need indexes of their own.
    if (is_83_name(entry.host_name)) continue;
    listing.by_host_name.emplace(entry.host_name, i);
    // Host names that differ in case only answer to neither spelling but
    // their own.
    const auto [upper, added] = listing.by_upper_host_name.emplace(upper_text(entry.host_name), i);
    if (!added) upper->second = ambiguous;
  }
}

// Its stamp's taken_ns is left to the caller, who knows the time on the
// folder's file system once the listing says which one it is.
std::unique_ptr<folder_listing> read_listing(const std::string& host_folder, host::access& status) {
  auto listing = std::make_unique<folder_listing>();
  std::vector<host::entry_info> infos;
  host::folder_stamp stamp;
  status = host::list_folder(host_folder, infos, stamp);
  if (status != host::access::ok) return listing;
  listing->readable = true;
  listing->stamp = listing_stamp_of(stamp, time_unknown_ns);
  std::vector<std::string_view> names;
  names.reserve(infos.size());
  for (const auto& info : infos) names.push_back(info.name);
  std::vector<std::string> dos_names = assign_dos_names(names);
  listing->entries.reserve(infos.size());
  for (std::size_t i = 0; i < infos.size(); ++i) {
    if (dos_names[i].empty()) continue;
    folder_entry entry;
    entry.dos_name = std::move(dos_names[i]);
    entry.host_name = std::move(infos[i].name);
    entry.key = key_of_name(entry.dos_name);
    entry.attributes = attributes_of(infos[i]);
    entry.size = infos[i].size;
    entry.modified = infos[i].modified;
    entry.details_known = infos[i].details;
    entry.type_known = infos[i].type_known;
    entry.link = !infos[i].type_known;
    listing->entries.push_back(std::move(entry));
  }
  std::sort(listing->entries.begin(), listing->entries.end(),
            [](const folder_entry& a, const folder_entry& b) { return a.dos_name < b.dos_name; });
  index_entries(*listing);
  return listing;
}

// Kept entries that were hidden or system are read again before a search
// passes them over: clearing either bit leaves the folder's stamps alone.
void mark_for_recheck(folder_listing& listing) {
  for (folder_entry& entry : listing.entries)
    if (entry.details_known && (entry.attributes & (attr::hidden | attr::system)) != 0) entry.recheck = true;
}

// A file just written carries its file system's time in both its stamps:
// the earlier one, should they differ (a file system that keeps no change
// time, such as FAT on Windows, gives none).
std::int64_t stamped_time(const host::folder_stamp& stamp) {
  return stamp.changed_ns > 0 ? std::min(stamp.modified_ns, stamp.changed_ns) : stamp.modified_ns;
}

}  // namespace

const folder_entry* folder_listing::by_dos_name(std::string_view dos_name) const {
  const auto found = std::lower_bound(entries.begin(), entries.end(), dos_name,
                                      [](const folder_entry& entry, std::string_view name) { return entry.dos_name < name; });
  return found != entries.end() && found->dos_name == dos_name ? &*found : nullptr;
}

folder_listings::folder_listings(drive_map& drives, file_clock_function file_clock_ns)
    : drives_(drives), file_clock_ns_(std::move(file_clock_ns)) {}

folder_listings::~folder_listings() { release_held_folder(); }

host_read_counts host_reads_so_far() {
  const host::call_counts calls = host::calls_so_far();
  host_read_counts counts;
  counts.folder_listings = calls.folder_listings;
  counts.folder_stamps = calls.folder_stamps;
  counts.entry_stats = calls.entry_stats;
  counts.attribute_reads = calls.attribute_reads;
  return counts;
}

folder_listing& folder_listings::listing(const std::string& host_folder) {
  const bool afresh = fresh_reads_ && read_fresh_.insert(host_folder).second;
  if (afresh) {
    folders_.erase(host_folder);
    retired_.erase(host_folder);
    last_listing_ = nullptr;
  }
  // A search and a log's probes ask for the same folder many times over.
  if (last_listing_ != nullptr && last_listing_path_ == host_folder) return *last_listing_;
  auto found = folders_.find(host_folder);
  if (found != folders_.end()) return remember_last(host_folder, *found->second);
  auto listing = afresh ? nullptr : cached_listing(host_folder);
  if (!listing) {
    host::access status = host::access::ok;
    listing = read_listing(host_folder, status);
    // The last file the run wrote on that file system was stamped before
    // the folder was read: its time is never later than the reading.
    if (listing->stamp) listing->stamp->taken_ns = file_time(listing->stamp->device);
    if (status == host::access::not_ready) drives_.raise_critical_error(critical::general_failure);
  }
  return remember_last(host_folder, *folders_.emplace(host_folder, std::move(listing)).first->second);
}

folder_listing& folder_listings::remember_last(const std::string& host_folder, folder_listing& listing) {
  listing.consulted_round = consult_round_;
  last_listing_path_ = host_folder;
  last_listing_ = &listing;
  return listing;
}

// A listing kept from this run or an earlier one, when the folder's stamps
// say it still holds.
std::unique_ptr<folder_listing> folder_listings::cached_listing(const std::string& host_folder) {
  if (!cache_ || own_folders_.count(host_folder) != 0) return nullptr;
  const auto retired = retired_.find(host_folder);
  const bool kept = cache_->holds(host_folder);
  if (retired == retired_.end() && !kept) return nullptr;
  host::folder_stamp stamp;
  if (host::read_folder_stamp(host_folder, stamp) != host::access::ok) return nullptr;
  const listing_stamp now = listing_stamp_of(stamp, 0);
  if (retired != retired_.end()) {
    std::unique_ptr<folder_listing> listing = std::move(retired->second);
    retired_.erase(retired);
    if (listing->stamp && listing_still_holds(*listing->stamp, now)) {
      mark_for_recheck(*listing);  // a program run meanwhile may have changed them
      return listing;
    }
  }
  if (!kept) return nullptr;
  auto listing = cache_->take(host_folder, now);
  if (!listing) return nullptr;
  index_entries(*listing);
  mark_for_recheck(*listing);
  listing->changed = false;
  return listing;
}

void folder_listings::use_listing_cache(const std::string& host_folder) {
  cache_folder_ = host::without_trailing_separators(host_folder);
  own_folder(cache_folder_);
  write_file_clock();
  cache_ = std::make_unique<listing_cache>(host::join_path(cache_folder_, listing_cache_name),
                                           host::join_path(cache_folder_, listing_cache_temp_name));
  retired_.clear();
  // Listings read before now that the file holds as they are need no writing.
  for (auto& [folder, listing] : folders_)
    if (listing->stamp && cache_->holds_as_read(folder, *listing->stamp)) listing->changed = false;
}

bool folder_listings::save_listing_cache() {
  if (!cache_) return false;
  std::vector<std::pair<const std::string*, const folder_listing*>> listings;
  listings.reserve(folders_.size() + retired_.size());
  bool changed = false;
  const auto add = [&](const std::string& folder, const folder_listing& listing) {
    // The run's own folders (the cache's changes with every save) are
    // never served from a kept listing: not worth keeping.
    if (own_folders_.count(folder) != 0 || !listing.stamp || !listing_settled(*listing.stamp)) return;
    // The file's copy of a listing read as it holds it may know more.
    if (!listing.changed && cache_->holds(folder)) return;
    changed = changed || listing.changed;
    listings.emplace_back(&folder, &listing);
  };
  for (const auto& [folder, listing] : folders_) add(folder, *listing);
  for (const auto& [folder, listing] : retired_)
    if (folders_.find(folder) == folders_.end()) add(folder, *listing);
  if (!changed) return true;  // the file holds it all already
  if (!cache_->save(listings)) return false;
  for (auto& [folder, listing] : folders_) listing->changed = false;
  for (auto& [folder, listing] : retired_) listing->changed = false;
  return true;
}

void folder_listings::start_consulting() {
  ++consult_round_;
  last_listing_ = nullptr;  // the next use goes through remember_last
  for (auto& [folder, listing] : folders_) listing->fresh_looks = 0;
  for (auto& [folder, listing] : retired_) listing->fresh_looks = 0;
}

namespace {

bool hides_entries(const folder_listing& listing) {
  return std::any_of(listing.entries.begin(), listing.entries.end(), [](const folder_entry& entry) {
    return !entry.deleted && entry.details_known && (entry.attributes & (attr::hidden | attr::system)) != 0;
  });
}

}  // namespace

std::vector<folder_listings::consulted_folder> folder_listings::consulted_folders() const {
  std::vector<consulted_folder> consulted;
  const auto used = [this](const folder_listing& listing) { return listing.consulted_round == consult_round_; };
  for (const auto& [folder, listing] : folders_) {
    const auto retired = retired_.find(folder);
    const bool used_before = retired != retired_.end() && used(*retired->second);
    if (!used(*listing) && !used_before) continue;
    const std::uint64_t earlier = used_before ? retired->second->fresh_looks : 0;
    consulted.push_back({folder, listing->stamp, listing->fresh_looks + earlier, hides_entries(*listing)});
  }
  for (const auto& [folder, listing] : retired_)
    if (used(*listing) && folders_.find(folder) == folders_.end())
      consulted.push_back({folder, listing->stamp, listing->fresh_looks, hides_entries(*listing)});
  return consulted;
}

std::optional<listing_stamp> folder_listings::folder_stamp_now(const std::string& host_folder) {
  host::folder_stamp stamp;
  if (host::read_folder_stamp(host_folder, stamp) != host::access::ok) return std::nullopt;
  return listing_stamp_of(stamp, file_time(stamp.device));
}

std::optional<listing_stamp> folder_listings::file_stamp_now(const std::string& host_path) {
  host::folder_stamp stamp;
  if (host::read_file_stamp(host_path, stamp) != host::access::ok) return std::nullopt;
  return listing_stamp_of(stamp, file_time(stamp.device));
}

void folder_listings::take_file_clock(const std::string& host_path) {
  host::folder_stamp stamp;
  if (host::read_file_stamp(host_path, stamp) != host::access::ok) return;
  const std::int64_t stamped = stamped_time(stamp);
  file_clocks_.insert_or_assign(stamp.device, file_clock_ns_ ? file_clock_ns_(stamped) : stamped);
}

std::int64_t folder_listings::file_time(std::uint64_t device) const {
  const auto found = file_clocks_.find(device);
  return found == file_clocks_.end() ? time_unknown_ns : found->second;
}

// Made anew each time, never through a link: a file rewritten in place
// would be written wherever a link there pointed. A file system where it
// cannot be made keeps its time unknown.
void folder_listings::write_file_clock() {
  const std::string path = host::join_path(cache_folder_, file_clock_name);
  host::remove_file(path);
  if (const auto file = host::open_file(path, host::open_kind::create_exclusive)) {
    constexpr std::string_view text = "Its stamp tells krondell the time here\r\n";
    const bool written = host::write_file(*file, text.data(), text.size());
    if (host::close_file(*file) && written) take_file_clock(path);
  }
  forget_folder(cache_folder_);
}

void folder_listings::own_folder(const std::string& host_folder) {
  own_folders_.insert(host::without_trailing_separators(host_folder));
}

void folder_listings::begin_fresh_reads() {
  fresh_reads_ = true;
  read_fresh_.clear();
  last_listing_ = nullptr;
  drives_.forget_resolved();  // folder paths resolve through the listings read afresh
}

void folder_listings::end_fresh_reads() {
  fresh_reads_ = false;
  read_fresh_.clear();
}

void folder_listings::retire(const std::string& host_folder, std::unique_ptr<folder_listing> listing) {
  if (cache_ && listing && listing->stamp) retired_.insert_or_assign(host_folder, std::move(listing));
}

void folder_listings::note_changed(const std::string& host_folder) {
  const auto found = folders_.find(host_folder);
  if (found != folders_.end()) found->second->changed = true;
}

const folder_entry* folder_listings::find_in_folder(const std::string& host_folder, std::string_view name) {
  folder_listing& folder = listing(host_folder);
  if (!folder.readable || name.empty()) return nullptr;
  const std::string upper = upper_text(name);
  // A valid 8.3 name is its own DOS name: when no entry holds it, it was
  // burned by a collision, and a host file spelt that way must not answer
  // to it (a newcomer would take over the name of a file checked before).
  const bool dos_name_only = is_83_name(name);
  const auto usable = [&](const folder_entry* entry) {
    // A symlink is what it points to; a dangling one names nothing.
    return entry != nullptr && !entry->deleted && (entry->type_known || ensure_details(host_folder, *entry));
  };
  if (const folder_entry* entry = folder.by_dos_name(upper); usable(entry)) return entry;
  // A short name the host gave an entry (Windows' "PROGRA~1") is taken as
  // input, never shown: the host numbers them by creation order and gives
  // a deleted file's name to the next one.
  if (has_host_short_name_form(name)) {
    if (const auto host_name = host::long_name(host_folder, name)) {
      const folder_entry* entry = entry_by_host_name(host_folder, *host_name);
      return usable(entry) ? entry : nullptr;
    }
  }
  if (dos_name_only) return nullptr;
  for (const auto* index : {&folder.by_host_name, &folder.by_upper_host_name}) {
    const auto found = index->find(index == &folder.by_host_name ? std::string(name) : upper);
    if (found == index->end() || found->second == ambiguous) continue;
    if (const folder_entry* entry = &folder.entries[found->second]; usable(entry)) return entry;
  }
  return nullptr;
}

std::uint32_t folder_listings::folder_id(const std::string& host_folder) {
  const auto found = folder_id_of_.find(host_folder);
  if (found != folder_id_of_.end()) return found->second;
  const auto id = static_cast<std::uint32_t>(folder_ids_.size());
  folder_ids_.push_back(host_folder);
  folder_id_of_.emplace(host_folder, id);
  return id;
}

const std::string& folder_listings::folder_of_id(std::uint32_t id) const {
  static const std::string none;
  return id < folder_ids_.size() ? folder_ids_[id] : none;
}

bool folder_listings::ensure_details(const std::string& host_folder, const folder_entry& entry) {
  if (entry.deleted) return false;
  if (entry.details_known && !entry.recheck) return true;
  // The entry lives in a listing this object owns; only its details change.
  return read_entry_details(host_folder, const_cast<folder_entry&>(entry));
}

bool folder_listings::refresh_details(const std::string& host_folder, const folder_entry& entry) {
  if (entry.deleted) return false;
  if (const auto held = folders_.find(host_folder); held != folders_.end()) ++held->second->fresh_looks;
  return read_entry_details(host_folder, const_cast<folder_entry&>(entry));
}

bool folder_listings::read_entry_details(const std::string& host_folder, folder_entry& entry) {
  host::entry_info info;
  info.hidden = !entry.host_name.empty() && entry.host_name.front() == '.';  // as a listing shows it
  const host::native_handle* folder = held_folder(host_folder);
  const host::access status = folder != nullptr
                                  ? host::read_details_at(*folder, entry.host_name, info)
                                  : host::read_details(host::join_path(host_folder, entry.host_name), info);
  if (status != host::access::ok) {
    entry.deleted = true;
    note_changed(host_folder);
    return false;
  }
  const std::uint8_t attributes = attributes_of(info);
  // What a link names is never kept, so reading it changes nothing kept.
  if (!entry.link && (!entry.details_known || entry.attributes != attributes || entry.size != info.size ||
                      entry.modified != info.modified))
    note_changed(host_folder);
  entry.attributes = attributes;
  entry.size = info.size;
  entry.modified = info.modified;
  entry.details_known = true;
  entry.type_known = true;
  entry.recheck = false;
  return true;
}

const host::native_handle* folder_listings::held_folder(const std::string& host_folder) {
  if (held_folder_.valid() && held_folder_path_ == host_folder) return &held_folder_;
  release_held_folder();
  const auto opened = host::open_folder(host_folder);
  if (!opened) return nullptr;
  held_folder_ = *opened;
  held_folder_path_ = host_folder;
  return &held_folder_;
}

void folder_listings::release_held_folder() {
  if (held_folder_.valid()) host::close_file(held_folder_);
  held_folder_ = host::native_handle();
  held_folder_path_.clear();
}

const folder_entry* folder_listings::entry_by_host_name(const std::string& host_folder, std::string_view host_name) {
  folder_listing& folder = listing(host_folder);
  const auto by_host = folder.by_host_name.find(std::string(host_name));
  if (by_host != folder.by_host_name.end()) return &folder.entries[by_host->second];
  const folder_entry* by_dos = folder.by_dos_name(upper_text(host_name));
  if (by_dos != nullptr && by_dos->host_name == host_name) return by_dos;
  for (const folder_entry& entry : folder.entries)  // a valid 8.3 name that shows under an alias
    if (entry.host_name == host_name) return &entry;
  return nullptr;
}

void folder_listings::note_deleted(const std::string& host_folder, std::string_view host_name) {
  if (folders_.find(host_folder) == folders_.end()) return;
  if (const folder_entry* entry = entry_by_host_name(host_folder, host_name)) {
    const_cast<folder_entry*>(entry)->deleted = true;
    note_changed(host_folder);
  }
}

void folder_listings::forget_folder(const std::string& host_folder) {
  const auto found = folders_.find(host_folder);
  if (found != folders_.end()) {
    retire(host_folder, std::move(found->second));
    folders_.erase(found);
  }
  if (held_folder_path_ == host_folder) release_held_folder();
  last_listing_ = nullptr;
  drives_.forget_resolved();
}

void folder_listings::forget_all_folders() {
  for (auto& [folder, listing] : folders_) retire(folder, std::move(listing));
  folders_.clear();
  last_listing_ = nullptr;
  release_held_folder();
  drives_.forget_resolved();
  drives_.forget_readiness();
}

}  // namespace krondell
