#include "host_program.h"

#include <algorithm>
#include <cstdint>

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

limited_end run_host_program_limited(const std::string& path, const std::vector<std::string>& arguments,
                                     const std::string& output_path, int limit_ms) {
  limited_end end;
  host::spawn_io io;
  io.output = output_path;
  bool timed_out = false;
  switch (
      host::spawn_and_wait_limited(path, arguments, host::environment_block(), io, limit_ms, end.status, timed_out)) {
    case host::spawn_outcome::exited: end.how = limited_end::way::exited; break;
    case host::spawn_outcome::signalled: end.how = limited_end::way::signalled; break;
    default: end.how = limited_end::way::not_started; break;
  }
  if (timed_out) end.how = limited_end::way::timed_out;
  return end;
}

namespace {

std::string read_from(host::file_handle file, std::size_t limit) {
  std::string bytes;
  char buffer[65536];
  while (bytes.size() < limit) {
    const long got = host::read_file(file, buffer, std::min(sizeof buffer, limit - bytes.size()));
    if (got <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return bytes;
}

}  // namespace

std::string read_host_file(const std::string& path, std::size_t limit) {
  const auto file = host::open_file(path, host::open_kind::read);
  if (!file) return {};
  std::string bytes = read_from(*file, limit);
  host::close_file(*file);
  return bytes;
}

std::string read_host_file_tail(const std::string& path, std::size_t limit) {
  const auto file = host::open_file(path, host::open_kind::read);
  if (!file) return {};
  const std::int64_t size = host::file_size(*file);
  const auto wanted = static_cast<std::int64_t>(std::min<std::size_t>(limit, INT64_MAX));
  std::string bytes;
  if (size >= 0 && host::seek_file(*file, size > wanted ? size - wanted : 0, false)) bytes = read_from(*file, limit);
  host::close_file(*file);
  return bytes;
}

guarded_end run_self_guarded(const std::vector<std::string>& arguments, const std::string& log_path) {
  constexpr int grace_ms = 10000;
  guarded_end end;
  const std::string self = host::executable_path();
  if (self.empty()) return end;
  switch (host::spawn_guarded(self, arguments, host::environment_block(), log_path, grace_ms, end.status,
                              end.interrupted)) {
    case host::spawn_outcome::exited: end.how = guarded_end::way::exited; break;
    case host::spawn_outcome::signalled: end.how = guarded_end::way::signalled; break;
    default: end.how = guarded_end::way::not_started; break;
  }
  return end;
}

}  // namespace krondell
