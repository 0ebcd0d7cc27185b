#include "dos_system.h"

#include <algorithm>

#include "fixed_string.h"
#include "host.h"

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

std::unique_ptr<folder_listing> read_listing(const std::string& host_folder, host::access& status) {
  auto listing = std::make_unique<folder_listing>();
  std::vector<host::entry_info> infos;
  status = host::list_folder(host_folder, infos);
  if (status != host::access::ok) return listing;
  listing->readable = true;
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
    listing->entries.push_back(std::move(entry));
  }
  std::sort(listing->entries.begin(), listing->entries.end(),
            [](const folder_entry& a, const folder_entry& b) { return a.dos_name < b.dos_name; });
  listing->by_dos_name.reserve(listing->entries.size());
  for (std::uint32_t i = 0; i < listing->entries.size(); ++i) {
    const folder_entry& entry = listing->entries[i];
    listing->by_dos_name.emplace(entry.dos_name, i);
    // A valid 8.3 name is looked up by DOS name alone, so only the other
    // host names need indexes of their own.
    if (is_83_name(entry.host_name)) continue;
    listing->by_host_name.emplace(entry.host_name, i);
    // Host names that differ in case only answer to neither spelling but
    // their own.
    const auto [upper, added] = listing->by_upper_host_name.emplace(upper_text(entry.host_name), i);
    if (!added) upper->second = ambiguous;
  }
  return listing;
}

}  // namespace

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
  if (!any) drives['C' - 'A'] = host::root_folder();
  return drives;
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
      out_(settings.utf8_locale) {}

std::optional<std::string> dos_system::variable(std::string_view name) const {
  for (const std::string& entry : child_environment_)
    if (names_variable(entry, name)) return entry.substr(name.size() + 1);
  return std::nullopt;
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
  auto found = folders_.find(host_folder);
  if (found != folders_.end()) return *found->second;
  host::access status = host::access::ok;
  auto listing = read_listing(host_folder, status);
  if (status == host::access::not_ready) raise_critical_error(critical::general_failure);
  return *folders_.emplace(host_folder, std::move(listing)).first->second;
}

const folder_entry* dos_system::find_in_folder(const std::string& host_folder, std::string_view name) {
  folder_listing& folder = listing(host_folder);
  if (!folder.readable || name.empty()) return nullptr;
  const std::string upper = upper_text(name);
  // A valid 8.3 name is its own DOS name: when no entry holds it, it was
  // burned by a collision, and a host file spelt that way must not answer
  // to it (a newcomer would take over the name of a file checked before).
  const bool dos_name_only = is_83_name(name);
  for (const auto* index : {&folder.by_dos_name, &folder.by_host_name, &folder.by_upper_host_name}) {
    if (dos_name_only && index != &folder.by_dos_name) break;
    const auto found = index->find(index == &folder.by_host_name ? std::string(name) : upper);
    if (found == index->end() || found->second == ambiguous) continue;
    const folder_entry& entry = folder.entries[found->second];
    if (entry.deleted) continue;
    // A symlink is what it points to; a dangling one names nothing.
    if (!entry.type_known && !ensure_details(host_folder, entry)) continue;
    return &entry;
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
  if (entry.details_known) return true;
  // The entry lives in a listing this object owns; only its details change.
  auto& known = const_cast<folder_entry&>(entry);
  host::entry_info info;
  info.hidden = (entry.attributes & attr::hidden) != 0;
  if (host::read_details(host::join_path(host_folder, entry.host_name), info) != host::access::ok) {
    known.deleted = true;
    return false;
  }
  known.attributes = attributes_of(info);
  known.size = info.size;
  known.modified = info.modified;
  known.details_known = true;
  known.type_known = true;
  return true;
}

const folder_entry* dos_system::entry_by_host_name(const std::string& host_folder, std::string_view host_name) {
  folder_listing& folder = listing(host_folder);
  const auto by_host = folder.by_host_name.find(std::string(host_name));
  if (by_host != folder.by_host_name.end()) return &folder.entries[by_host->second];
  const auto by_dos = folder.by_dos_name.find(upper_text(host_name));
  if (by_dos != folder.by_dos_name.end() && folder.entries[by_dos->second].host_name == host_name)
    return &folder.entries[by_dos->second];
  for (const folder_entry& entry : folder.entries)  // a valid 8.3 name that shows under an alias
    if (entry.host_name == host_name) return &entry;
  return nullptr;
}

void dos_system::note_deleted(const std::string& host_folder, std::string_view host_name) {
  if (folders_.find(host_folder) == folders_.end()) return;
  if (const folder_entry* entry = entry_by_host_name(host_folder, host_name))
    const_cast<folder_entry*>(entry)->deleted = true;
}

const resolved_folder* dos_system::resolved(std::string_view dos_folder) const {
  const auto found = resolved_.find(std::string(dos_folder));
  return found == resolved_.end() ? nullptr : &found->second;
}

void dos_system::remember_resolved(std::string_view dos_folder, resolved_folder folder) {
  resolved_.insert_or_assign(std::string(dos_folder), std::move(folder));
}

namespace {

// A listing taken within this long of its folder's last change may have
// missed a second change in the same stamp tick: it is not trusted next
// time. The coarsest stamps boards use (FAT, SMB) tick every 2 s.
constexpr std::int64_t racy_window_ns = 2'000'000'000;

bool same_stamp(const program_folder& folder, const host::folder_stamp& stamp) {
  return folder.device == stamp.device && folder.inode == stamp.inode && folder.modified_ns == stamp.modified_ns &&
         folder.changed_ns == stamp.changed_ns;
}

bool read_program_folder(const std::string& host_folder, const host::folder_stamp& stamp, program_folder& folder) {
  std::vector<host::entry_info> infos;
  if (host::list_folder(host_folder, infos) != host::access::ok) return false;
  folder = program_folder{};
  folder.device = stamp.device;
  folder.inode = stamp.inode;
  folder.modified_ns = stamp.modified_ns;
  folder.changed_ns = stamp.changed_ns;
  folder.trusted = host::clock_now_ns() - std::max(stamp.modified_ns, stamp.changed_ns) >= racy_window_ns;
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
  program_folder& folder = program_folders_[host_folder];
  if (!folder.trusted || !same_stamp(folder, stamp)) {
    if (!read_program_folder(host_folder, stamp, folder)) {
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
  folders_.erase(host_folder);
  resolved_.clear();
}

void dos_system::forget_all_folders() {
  folders_.clear();
  resolved_.clear();
  drive_state_.fill(0);
}

}  // namespace krondell
