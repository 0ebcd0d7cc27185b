#include "new_file.h"

#include "dos_paths.h"
#include "dos_system.h"
#include "host.h"

namespace krondell {

new_file::new_file(dos_system& dos, std::string folder, std::string host_path, int fd)
    : dos_(dos), folder_(std::move(folder)), host_path_(std::move(host_path)), fd_(fd) {}

std::unique_ptr<new_file> new_file::create(dos_system& dos, std::string_view path) {
  const resolved_path resolved = resolve_dos_path(dos, path);
  if (resolved.status != resolve_status::missing) return nullptr;
  const std::string host_path = resolved.host_path();
  auto file = host::open_file(host_path, host::open_kind::create_exclusive);
  dos.forget_folder(resolved.folder);
  if (!file) return nullptr;
  return std::unique_ptr<new_file>(new new_file(dos, resolved.folder, host_path, file->fd));
}

std::unique_ptr<new_file> new_file::create_in(dos_system& dos, const std::string& host_folder, std::string_view name) {
  if (name.empty() || name.find_first_of("/\\") != std::string_view::npos || name == "." || name == "..") return nullptr;
  const std::string host_path = join_host_path(host_folder, {std::string(name)});
  auto file = host::open_file(host_path, host::open_kind::create_exclusive);
  dos.forget_folder(host_folder);
  if (!file) return nullptr;
  return std::unique_ptr<new_file>(new new_file(dos, host_folder, host_path, file->fd));
}

new_file::~new_file() { close(); }

bool new_file::write(const void* data, std::size_t size) {
  if (fd_ < 0 || failed_) return false;
  if (!host::write_file(host::file_handle{fd_}, data, size)) failed_ = true;
  return !failed_;
}

bool new_file::close() {
  if (fd_ >= 0) {
    if (!host::close_file(host::file_handle{fd_})) failed_ = true;
    fd_ = -1;
  }
  return !failed_;
}

void new_file::discard() {
  close();
  host::remove_file(host_path_);
  dos_.note_deleted(folder_, host_path_.substr(host_path_.rfind('/') + 1));
}

}  // namespace krondell
