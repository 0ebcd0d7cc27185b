#include "new_file.h"

#include "dos_paths.h"
#include "dos_system.h"
#include "host.h"

namespace krondell {

new_file::new_file(key, dos_system* dos, std::string folder, std::string host_path, host::native_handle file)
    : dos_(dos), folder_(std::move(folder)), host_path_(std::move(host_path)), file_(file) {}

std::unique_ptr<new_file> new_file::create(dos_system& dos, std::string_view path) {
  const resolved_path resolved = resolve_dos_path(dos, path);
  if (resolved.status != resolve_status::missing) return nullptr;
  const std::string host_path = resolved.host_path();
  auto file = host::open_file(host_path, host::open_kind::create_exclusive);
  dos.listings().forget_folder(resolved.folder);
  if (!file) return nullptr;
  return std::make_unique<new_file>(key{}, &dos, resolved.folder, host_path, *file);
}

std::unique_ptr<new_file> new_file::create_in(dos_system& dos, const std::string& host_folder, std::string_view name) {
  if (name.empty() || name.find_first_of("/\\") != std::string_view::npos || name == "." || name == "..") return nullptr;
  const std::string host_path = host::join_path(host_folder, name);
  auto file = host::open_file(host_path, host::open_kind::create_exclusive);
  dos.listings().forget_folder(host_folder);
  if (!file) return nullptr;
  return std::make_unique<new_file>(key{}, &dos, host_folder, host_path, *file);
}

std::unique_ptr<new_file> new_file::create_host(const std::string& host_path) {
  auto file = host::open_file(host_path, host::open_kind::create_exclusive);
  if (!file) return nullptr;
  return std::make_unique<new_file>(key{}, nullptr, host::parent_folder(host_path), host_path, *file);
}

new_file::~new_file() { close(); }

bool new_file::write(const void* data, std::size_t size) {
  if (!file_.valid() || failed_) return false;
  if (!host::write_file(file_, data, size)) failed_ = true;
  return !failed_;
}

bool new_file::close() {
  if (file_.valid()) {
    if (!host::close_file(file_)) failed_ = true;
    file_ = host::native_handle();
  }
  return !failed_;
}

void new_file::discard() {
  close();
  host::remove_file(host_path_);
  if (dos_ != nullptr) dos_->listings().note_deleted(folder_, host::last_component(host_path_));
}

}  // namespace krondell
