#include "dos_system.h"

#include <algorithm>
#include <chrono>

#include "fixed_string.h"
#include "host.h"
#include "listing_cache.h"

namespace krondell {
namespace {

// A case-blind host name that more than one entry has.
constexpr std::uint32_t ambiguous = 0xFFFFFFFFu;

constexpr std::string_view tools_variable = "KRONDELL_TOOLS";

// With no KRONDELL_TOOLS: the tools installed beside the executable, in
// the source tree's build layout or the package's.
std::string find_tools_folder() {
  const std::string here = host::executable_folder();
  const std::string candidates[] = {host::join_path(here, "dos"),
                                    host::join_path(here, {"..", "lib", "krondell", "dos"}), here};
  host::entry_info info;
  for (const std::string& candidate : candidates)
    if (host::stat_path(host::join_path(candidate, "COMMAND.COM"), info) == host::access::ok) return candidate;
  return {};
}

bool locale_is_utf8() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const auto value = host::environment(name);
    if (!value || value->empty()) continue;
    std::string upper;
    for (const char ch : *value) upper.push_back(ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 32) : ch);
    return upper.find("UTF-8") != std::string::npos || upper.find("UTF8") != std::string::npos;
  }
  return false;
}

bool names_variable(std::string_view entry, std::string_view name) {
  return entry.size() > name.size() && entry.substr(0, name.size()) == name && entry[name.size()] == '=';
}

// The programs started find the tools where this run found them.
std::vector<std::string> with_tools_folder(std::vector<std::string> environment, const std::string& tools_folder) {
  if (tools_folder.empty()) return environment;
  std::erase_if(environment, [](const std::string& entry) { return names_variable(entry, tools_variable); });
  environment.push_back(std::string(tools_variable) + "=" + tools_folder);
  return environment;
}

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

listing_stamp stamp_of(const host::folder_stamp& stamp, std::int64_t taken_ns) {
  listing_stamp kept;
  kept.device = stamp.device;
  kept.inode = stamp.inode;
  kept.modified_ns = stamp.modified_ns;
  kept.changed_ns = stamp.changed_ns;
  kept.taken_ns = taken_ns;
  return kept;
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
  listing->stamp = stamp_of(stamp, time_unknown_ns);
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

std::int64_t steady_clock_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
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

std::array<std::string, 26> parse_drive_map(std::string_view text) {
  std::array<std::string, 26> drives;
  std::size_t start = 0;
  bool any = false;
  while (start <= text.size()) {
    std::size_t end = text.find(';', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view item = text.substr(start, end - start);
    if (item.size() >= 3 && item[1] == '=' && host::is_absolute_path(item.substr(2))) {
      const char letter = dos_upper(item[0]);
      if (letter >= 'A' && letter <= 'Z') {
        drives[letter - 'A'] = host::without_trailing_separators(item.substr(2));
        any = true;
      }
    }
    start = end + 1;
  }
  return any ? drives : host::default_drive_roots();
}

dos_settings dos_settings_from_environment() {
  dos_settings settings;
  settings.drives = parse_drive_map(host::environment("KRONDELL_DRIVES").value_or(""));
  if (auto tools = host::environment(std::string(tools_variable))) {
    settings.tools_folder = host::without_trailing_separators(*tools);
  } else {
    settings.tools_folder = find_tools_folder();
  }
  settings.path = host::environment("PATH").value_or("");
  settings.comspec = host::environment("COMSPEC").value_or("");
  settings.utf8_locale = locale_is_utf8();
  settings.environment = host::environment_block();
  return settings;
}

dos_system::dos_system(dos_settings settings)
    : drives_(std::move(settings.drives)),
      tools_folder_(std::move(settings.tools_folder)),
      search_list_(std::move(settings.path)),
      comspec_(std::move(settings.comspec)),
      child_environment_(with_tools_folder(std::move(settings.environment), tools_folder_)),
      output_file_(std::move(settings.output_file)),
      out_(settings.utf8_locale, output_file_),
      clock_ns_(settings.clock_ns ? std::move(settings.clock_ns) : std::function<std::int64_t()>(steady_clock_ns)),
      file_clock_ns_(std::move(settings.file_clock_ns)) {}

dos_settings dos_system::settings_for_another(std::string output_file) const {
  dos_settings settings;
  settings.drives = drives_;
  settings.tools_folder = tools_folder_;
  settings.path = search_list_;
  settings.comspec = comspec_;
  settings.environment = child_environment_;
  settings.clock_ns = clock_ns_;
  settings.file_clock_ns = file_clock_ns_;
  settings.output_file = std::move(output_file);
  return settings;
}

dos_system::~dos_system() { release_held_folder(); }

host_read_counts host_reads_so_far() {
  const host::call_counts calls = host::calls_so_far();
  host_read_counts counts;
  counts.folder_listings = calls.folder_listings;
  counts.folder_stamps = calls.folder_stamps;
  counts.entry_stats = calls.entry_stats;
  counts.attribute_reads = calls.attribute_reads;
  return counts;
}

std::optional<std::string> dos_system::variable(std::string_view name) const {
  for (const std::string& entry : child_environment_)
    if (names_variable(entry, name)) return entry.substr(name.size() + 1);
  return std::nullopt;
}

void dos_system::set_variable(std::string_view name, std::optional<std::string> value) {
  std::erase_if(child_environment_, [name](const std::string& entry) { return names_variable(entry, name); });
  if (value) child_environment_.push_back(std::string(name) + "=" + *value);
}

void dos_system::raise_critical_error(unsigned error_code) {
  if (critical_) critical_(0, error_code, nullptr);
}

const std::string& dos_system::drive_root(char letter) const {
  static const std::string none;
  const char upper = dos_upper(letter);
  if (upper < 'A' || upper > 'Z') return none;
  return drives_[upper - 'A'];
}

bool dos_system::drive_ready(char letter) {
  const char upper = dos_upper(letter);
  if (upper < 'A' || upper > 'Z' || drives_[upper - 'A'].empty()) return false;
  std::int8_t& state = drive_state_[upper - 'A'];
  if (state == 0) state = host::probe_root(drives_[upper - 'A']) == host::access::ok ? 1 : -1;
  if (state < 0) raise_critical_error(critical::drive_not_ready);
  return state > 0;
}

const std::string& dos_system::current_folder() {
  if (current_folder_.empty()) current_folder_ = host::current_folder();
  return current_folder_;
}

char dos_system::current_drive() {
  if (current_drive_ != 0) return current_drive_;
  const std::string& here = current_folder();
  std::size_t best = 0;
  current_drive_ = 'C';
  for (int i = 0; i < 26; ++i) {
    const std::string& root = drives_[i];
    if (root.empty() || !host::is_within(here, root)) continue;
    if (root.size() > best) {  // the deepest root, as roots carry no trailing separator
      best = root.size();
      current_drive_ = static_cast<char>('A' + i);
    }
  }
  return current_drive_;
}

folder_listing& dos_system::listing(const std::string& host_folder) {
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
    if (status == host::access::not_ready) raise_critical_error(critical::general_failure);
  }
  return remember_last(host_folder, *folders_.emplace(host_folder, std::move(listing)).first->second);
}

folder_listing& dos_system::remember_last(const std::string& host_folder, folder_listing& listing) {
  listing.consulted_round = consult_round_;
  last_listing_path_ = host_folder;
  last_listing_ = &listing;
  return listing;
}

// A listing kept from this run or an earlier one, when the folder's stamps
// say it still holds.
std::unique_ptr<folder_listing> dos_system::cached_listing(const std::string& host_folder) {
  if (!cache_ || own_folders_.count(host_folder) != 0) return nullptr;
  const auto retired = retired_.find(host_folder);
  const bool kept = cache_->holds(host_folder);
  if (retired == retired_.end() && !kept) return nullptr;
  host::folder_stamp stamp;
  if (host::read_folder_stamp(host_folder, stamp) != host::access::ok) return nullptr;
  const listing_stamp now = stamp_of(stamp, 0);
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

void dos_system::use_listing_cache(const std::string& host_folder) {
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

bool dos_system::save_listing_cache() {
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

void dos_system::start_consulting() {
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

std::vector<dos_system::consulted_folder> dos_system::consulted_folders() const {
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

std::optional<listing_stamp> dos_system::folder_stamp_now(const std::string& host_folder) {
  host::folder_stamp stamp;
  if (host::read_folder_stamp(host_folder, stamp) != host::access::ok) return std::nullopt;
  return stamp_of(stamp, file_time(stamp.device));
}

std::optional<listing_stamp> dos_system::file_stamp_now(const std::string& host_path) {
  host::folder_stamp stamp;
  if (host::read_file_stamp(host_path, stamp) != host::access::ok) return std::nullopt;
  return stamp_of(stamp, file_time(stamp.device));
}

void dos_system::take_file_clock(const std::string& host_path) {
  host::folder_stamp stamp;
  if (host::read_file_stamp(host_path, stamp) != host::access::ok) return;
  const std::int64_t stamped = stamped_time(stamp);
  file_clocks_.insert_or_assign(stamp.device, file_clock_ns_ ? file_clock_ns_(stamped) : stamped);
}

std::int64_t dos_system::file_time(std::uint64_t device) const {
  const auto found = file_clocks_.find(device);
  return found == file_clocks_.end() ? time_unknown_ns : found->second;
}

// Made anew each time, never through a link: a file rewritten in place
// would be written wherever a link there pointed. A file system where it
// cannot be made keeps its time unknown.
void dos_system::write_file_clock() {
  const std::string path = host::join_path(cache_folder_, file_clock_name);
  host::remove_file(path);
  if (const auto file = host::open_file(path, host::open_kind::create_exclusive)) {
    constexpr std::string_view text = "Its stamp tells krondell the time here\r\n";
    const bool written = host::write_file(*file, text.data(), text.size());
    if (host::close_file(*file) && written) take_file_clock(path);
  }
  forget_folder(cache_folder_);
}

void dos_system::own_folder(const std::string& host_folder) {
  own_folders_.insert(host::without_trailing_separators(host_folder));
}

void dos_system::begin_fresh_reads() {
  fresh_reads_ = true;
  read_fresh_.clear();
  last_listing_ = nullptr;
  resolved_.clear();  // folder paths resolve through the listings read afresh
}

void dos_system::end_fresh_reads() {
  fresh_reads_ = false;
  read_fresh_.clear();
}

void dos_system::retire(const std::string& host_folder, std::unique_ptr<folder_listing> listing) {
  if (cache_ && listing && listing->stamp) retired_.insert_or_assign(host_folder, std::move(listing));
}

void dos_system::note_changed(const std::string& host_folder) {
  const auto found = folders_.find(host_folder);
  if (found != folders_.end()) found->second->changed = true;
}

const folder_entry* dos_system::find_in_folder(const std::string& host_folder, std::string_view name) {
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

std::uint32_t dos_system::folder_id(const std::string& host_folder) {
  const auto found = folder_id_of_.find(host_folder);
  if (found != folder_id_of_.end()) return found->second;
  const auto id = static_cast<std::uint32_t>(folder_ids_.size());
  folder_ids_.push_back(host_folder);
  folder_id_of_.emplace(host_folder, id);
  return id;
}

const std::string& dos_system::folder_of_id(std::uint32_t id) const {
  static const std::string none;
  return id < folder_ids_.size() ? folder_ids_[id] : none;
}

bool dos_system::ensure_details(const std::string& host_folder, const folder_entry& entry) {
  if (entry.deleted) return false;
  if (entry.details_known && !entry.recheck) return true;
  // The entry lives in a listing this object owns; only its details change.
  return read_entry_details(host_folder, const_cast<folder_entry&>(entry));
}

bool dos_system::refresh_details(const std::string& host_folder, const folder_entry& entry) {
  if (entry.deleted) return false;
  if (const auto held = folders_.find(host_folder); held != folders_.end()) ++held->second->fresh_looks;
  return read_entry_details(host_folder, const_cast<folder_entry&>(entry));
}

bool dos_system::read_entry_details(const std::string& host_folder, folder_entry& entry) {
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

const host::native_handle* dos_system::held_folder(const std::string& host_folder) {
  if (held_folder_.valid() && held_folder_path_ == host_folder) return &held_folder_;
  release_held_folder();
  const auto opened = host::open_folder(host_folder);
  if (!opened) return nullptr;
  held_folder_ = *opened;
  held_folder_path_ = host_folder;
  return &held_folder_;
}

void dos_system::release_held_folder() {
  if (held_folder_.valid()) host::close_file(held_folder_);
  held_folder_ = host::native_handle();
  held_folder_path_.clear();
}

const folder_entry* dos_system::entry_by_host_name(const std::string& host_folder, std::string_view host_name) {
  folder_listing& folder = listing(host_folder);
  const auto by_host = folder.by_host_name.find(std::string(host_name));
  if (by_host != folder.by_host_name.end()) return &folder.entries[by_host->second];
  const folder_entry* by_dos = folder.by_dos_name(upper_text(host_name));
  if (by_dos != nullptr && by_dos->host_name == host_name) return by_dos;
  for (const folder_entry& entry : folder.entries)  // a valid 8.3 name that shows under an alias
    if (entry.host_name == host_name) return &entry;
  return nullptr;
}

void dos_system::note_deleted(const std::string& host_folder, std::string_view host_name) {
  if (folders_.find(host_folder) == folders_.end()) return;
  if (const folder_entry* entry = entry_by_host_name(host_folder, host_name)) {
    const_cast<folder_entry*>(entry)->deleted = true;
    note_changed(host_folder);
  }
}

const resolved_folder* dos_system::resolved(std::string_view dos_folder) const {
  const auto found = resolved_.find(std::string(dos_folder));
  return found == resolved_.end() ? nullptr : &found->second;
}

void dos_system::remember_resolved(std::string_view dos_folder, resolved_folder folder) {
  resolved_.insert_or_assign(std::string(dos_folder), std::move(folder));
}

namespace {

bool same_stamp(const program_folder& folder, const host::folder_stamp& stamp) {
  return folder.device == stamp.device && folder.inode == stamp.inode && folder.modified_ns == stamp.modified_ns &&
         folder.changed_ns == stamp.changed_ns;
}

// The names of a program folder, kept for the next start when `trusted`:
// read long enough after the folder's last change that a second change in
// the same stamp tick cannot have been missed.
bool read_program_folder(const std::string& host_folder, const host::folder_stamp& stamp, bool trusted,
                         program_folder& folder) {
  std::vector<host::entry_info> infos;
  if (host::list_folder(host_folder, infos) != host::access::ok) return false;
  folder.device = stamp.device;
  folder.inode = stamp.inode;
  folder.modified_ns = stamp.modified_ns;
  folder.changed_ns = stamp.changed_ns;
  folder.trusted = trusted;
  folder.by_83_name.clear();
  for (auto& info : infos) {
    // Folders count too: they claim their names as files do.
    auto name = as_83_name(info.name);
    if (!name) continue;
    const auto [spelt, added] = folder.by_83_name.emplace(std::move(*name), info.name);
    if (!added) spelt->second.clear();
  }
  return true;
}

}  // namespace

program_lookup dos_system::find_program(const std::string& host_folder, std::string_view name,
                                        std::string& host_path) {
  const auto key = as_83_name(name);
  if (!key || key->find('~') != std::string::npos) return program_lookup::unknown;
  host::folder_stamp stamp;
  if (host::read_folder_stamp(host_folder, stamp) != host::access::ok) {
    program_folders_.erase(host_folder);
    return program_lookup::unknown;
  }
  const auto [kept, first_look] = program_folders_.try_emplace(host_folder);
  program_folder& folder = kept->second;
  const bool unchanged = !first_look && same_stamp(folder, stamp);
  if (!folder.trusted || !unchanged) {
    // Settled by the time on the folder's file system, when the run knows
    // it; else when the folder showed these very stamps 2 s before, by
    // the machine's clock (which may be set apart from the file system's,
    // but not run at another pace): every change in their tick came before
    // this reading.
    const std::int64_t now = clock_ns_();
    if (!unchanged) folder.seen_ns = now;
    const bool trusted = listing_settled(stamp_of(stamp, file_time(stamp.device))) ||
                         (unchanged && now - folder.seen_ns >= listing_settle_ns);
    if (!read_program_folder(host_folder, stamp, trusted, folder)) {
      program_folders_.erase(host_folder);
      return program_lookup::unknown;
    }
  }
  const auto found = folder.by_83_name.find(*key);
  if (found == folder.by_83_name.end() || found->second.empty()) return program_lookup::absent;
  // A symlink is what it points to; a folder or a dangling link is no program.
  host::entry_info info;
  const std::string path = host::join_path(host_folder, found->second);
  if (host::stat_path(path, info) != host::access::ok || info.type == host::entry_type::directory)
    return program_lookup::absent;
  host_path = path;
  return program_lookup::found;
}

const std::string* dos_system::search_folder(const std::string& entry) const {
  const auto found = search_folders_.find(entry);
  return found == search_folders_.end() ? nullptr : &found->second;
}

void dos_system::remember_search_folder(const std::string& entry, std::string host_folder) {
  search_folders_.insert_or_assign(entry, std::move(host_folder));
}

const std::string* dos_system::resolved_program(std::string_view name) {
  const auto found = resolved_programs_.find(std::string(name));
  if (found == resolved_programs_.end()) return nullptr;
  host::entry_info info;
  if (host::stat_path(found->second, info) == host::access::ok && info.type == host::entry_type::file)
    return &found->second;
  resolved_programs_.erase(found);
  return nullptr;
}

void dos_system::remember_program(std::string_view name, std::string host_path) {
  resolved_programs_.insert_or_assign(std::string(name), std::move(host_path));
}

void dos_system::forget_folder(const std::string& host_folder) {
  const auto found = folders_.find(host_folder);
  if (found != folders_.end()) {
    retire(host_folder, std::move(found->second));
    folders_.erase(found);
  }
  if (held_folder_path_ == host_folder) release_held_folder();
  last_listing_ = nullptr;
  resolved_.clear();
}

void dos_system::forget_all_folders() {
  for (auto& [folder, listing] : folders_) retire(folder, std::move(listing));
  folders_.clear();
  last_listing_ = nullptr;
  release_held_folder();
  resolved_.clear();
  drive_state_.fill(0);
}

}  // namespace krondell
