#include "host_program.h"

#include "host.h"
#include "program.h"

namespace krondell {

host_entry host_entry_at(const std::string& path) {
  host::entry_info info;
  if (host::stat_path(path, info) != host::access::ok) return host_entry::missing;
  switch (info.type) {
    case host::entry_type::file: return host_entry::file;
    case host::entry_type::directory: return host_entry::folder;
    default: return host_entry::other;
  }
}

std::string absolute_host_path(const std::string& path) { return host::absolute_path(path); }

std::string host_parent_folder(const std::string& path) { return host::parent_folder(path); }

std::string host_path_below(const std::string& folder, const std::string& name) {
  return host::join_path(folder, name);
}

std::string own_folder() { return host::executable_folder(); }

bool change_host_folder(const std::string& path) { return host::change_folder(path); }

std::string find_on_host_path(std::string_view name) {
  const auto path = host::environment("PATH");
  if (!path) return {};
  for (const auto& folder : split_path_list(*path)) {
    const std::string candidate = host::join_path(folder, name);
    if (host_entry_at(candidate) == host_entry::file) return candidate;
  }
  return {};
}

int run_host_program(const std::string& path, const std::vector<std::string>& arguments) {
  return run_host_program(path, arguments, std::string());
}

int run_host_program(const std::string& path, const std::vector<std::string>& arguments,
                     const std::string& output_path) {
  int exit_code = 0;
  host::spawn_io io;
  io.output = output_path;
  switch (host::spawn_and_wait(path, arguments, host::environment_block(), io, exit_code)) {
    case host::spawn_outcome::exited: return exit_code;
    case host::spawn_outcome::signalled: return 256;
    default: return -1;
  }
}

}  // namespace krondell
