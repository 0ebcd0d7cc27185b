#include "program_search.h"

#include <chrono>

#include "dos_names.h"
#include "host.h"
#include "listing_cache.h"

namespace krondell {
namespace {

std::int64_t steady_clock_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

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

program_search::program_search(const folder_listings& listings, std::string tools_folder, std::string path,
                               std::string comspec, std::function<std::int64_t()> clock_ns)
    : listings_(listings),
      tools_folder_(std::move(tools_folder)),
      search_list_(std::move(path)),
      comspec_(std::move(comspec)),
      clock_ns_(clock_ns ? std::move(clock_ns) : std::function<std::int64_t()>(steady_clock_ns)) {}

program_lookup program_search::find_program(const std::string& host_folder, std::string_view name,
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
    const bool trusted = listing_settled(listing_stamp_of(stamp, listings_.file_time(stamp.device))) ||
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

const std::string* program_search::search_folder(const std::string& entry) const {
  const auto found = search_folders_.find(entry);
  return found == search_folders_.end() ? nullptr : &found->second;
}

void program_search::remember_search_folder(const std::string& entry, std::string host_folder) {
  search_folders_.insert_or_assign(entry, std::move(host_folder));
}

const std::string* program_search::resolved_program(std::string_view name) {
  const auto found = resolved_programs_.find(std::string(name));
  if (found == resolved_programs_.end()) return nullptr;
  host::entry_info info;
  if (host::stat_path(found->second, info) == host::access::ok && info.type == host::entry_type::file)
    return &found->second;
  resolved_programs_.erase(found);
  return nullptr;
}

void program_search::remember_program(std::string_view name, std::string host_path) {
  resolved_programs_.insert_or_assign(std::string(name), std::move(host_path));
}

}  // namespace krondell
