// Folder locks over the host's advisory locks (host::lock_folder).
#include "run_lock.h"

#include <set>
#include <string>

#include "dos_paths.h"
#include "host.h"

namespace krondell {
namespace {

// The folder's host path with links resolved: two spellings of one folder
// must take one lock.
std::optional<std::string> lockable_path(dos_system& dos, std::string_view folder) {
  std::string host_path;
  if (!dos_to_host_path(dos, folder, host_path)) return std::nullopt;
  return host::real_path(host_path);
}

}  // namespace

// The lock lasts as long as the returned object, so the caller keeps it until its work in the
// folder is done. A path that does not translate to a host path gives nullptr too.
std::unique_ptr<folder_lock> folder_lock::acquire(dos_system& dos, std::string_view folder,
                                                  const std::function<void()>& waiting) {
  const auto host_path = lockable_path(dos, folder);
  if (!host_path) return nullptr;
  return lock_host_folder(*host_path, waiting);
}

void folder_lock::acquire_all(dos_system& dos, const std::vector<std::string>& folders,
                              const std::function<void()>& waiting, std::vector<std::unique_ptr<folder_lock>>& held) {
  // The set gives both the order and the single entry: B, A and another spelling of B are locked
  // as A, then B.
  std::set<std::string> host_paths;
  for (const auto& folder : folders)
    if (auto host_path = lockable_path(dos, folder)) host_paths.insert(std::move(*host_path));
  // A second lock on a folder this process holds would wait for itself.
  for (const auto& lock : held) host_paths.erase(lock->path_);
  // A folder whose lock fails is skipped without telling the caller, who can ask held_on
  // afterwards.
  for (const auto& host_path : host_paths)
    if (auto lock = lock_host_folder(host_path, waiting)) held.push_back(std::move(lock));
}

bool folder_lock::held_on(dos_system& dos, std::string_view folder,
                          const std::vector<std::unique_ptr<folder_lock>>& held) {
  const auto host_path = lockable_path(dos, folder);
  if (!host_path) return false;
  for (const auto& lock : held)
    if (lock->path_ == *host_path) return true;
  return false;
}

// host_path must have its links resolved already: it is kept as path_, which held_on and
// acquire_all compare as plain text.
std::unique_ptr<folder_lock> folder_lock::lock_host_folder(const std::string& host_path,
                                                           const std::function<void()>& waiting) {
  const auto handle = host::lock_folder(host_path, waiting);
  if (!handle) return nullptr;
  return std::make_unique<folder_lock>(key{}, *handle, host_path);
}

folder_lock::~folder_lock() {
  // Closing the handle gives up the lock; there is no separate unlock step.
  if (handle_.valid()) host::close_file(handle_);
}

}  // namespace krondell
