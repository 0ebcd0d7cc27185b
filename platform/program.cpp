#include "program.h"

#include "dos_paths.h"
#include "dos_system.h"
#include "fixed_string.h"
#include "host.h"

#include <string>

namespace krondell {
namespace {

enum class attempt { started, not_found, failed };

struct launch_result {
  attempt outcome = attempt::not_found;
  int word = -1;
};

bool is_drive_colon(std::string_view value, std::size_t colon, std::size_t entry_start) {
  if (colon != entry_start + 1) return false;
  const char letter = dos_upper(value[entry_start]);
  return letter >= 'A' && letter <= 'Z';
}

launch_result run_host_file(dos_system& dos, const std::string& host_path, const std::vector<std::string>& arguments,
                            const host::spawn_io& io) {
  if (io.output.empty()) dos.out().end_line();  // the program writes on a line of its own
  dos.out().flush();
  int exit_code = 0;
  host::spawn_io into = io;
  if (into.output.empty() && !dos.out().output_file().empty()) {
    // Where this DOS's console writes, after what it wrote.
    into.output = dos.out().output_file();
    into.append_output = true;
  }
  const host::spawn_outcome outcome =
      host::spawn_and_wait(host_path, arguments, dos.environment().entries(), into, exit_code);
  dos.listings().forget_all_folders();  // the program may have changed any folder
  switch (outcome) {
    case host::spawn_outcome::exited: return {attempt::started, exit_code};
    case host::spawn_outcome::signalled: return {attempt::started, 256};
    case host::spawn_outcome::not_found: return {attempt::not_found, -1};
    default: return {attempt::failed, -1};
  }
}

// One candidate: a DOS path, or a name in a host folder.
launch_result try_candidate(dos_system& dos, const std::string& host_path, bool exists,
                            const std::vector<std::string>& arguments, const host::spawn_io& io) {
  if (!exists) return {attempt::not_found, -1};
  return run_host_file(dos, host_path, arguments, io);
}

std::vector<std::string> names_to_try(std::string_view name) {
  const std::size_t last_separator = name.find_last_of("\\/:");
  const std::string_view last = last_separator == std::string_view::npos ? name : name.substr(last_separator + 1);
  if (last.find('.') != std::string_view::npos) return {std::string(name)};
  return {std::string(name) + ".COM", std::string(name) + ".EXE"};
}

std::string with_separator(std::string entry) {
  if (!entry.empty() && entry.back() != '\\' && entry.back() != '/') entry.push_back('\\');
  return entry;
}

bool is_anchored(std::string_view name) {
  return !name.empty() && (name.front() == '\\' || name.front() == '/' || (name.size() >= 2 && name[1] == ':'));
}

// remember_as: a name whose resolution is kept for the next start (an
// anchored one such as the interpreter's), or empty.
launch_result try_dos_path(dos_system& dos, std::string_view path, const std::vector<std::string>& arguments,
                           const host::spawn_io& io, std::string_view remember_as = {}) {
  const resolved_path resolved = resolve_dos_path(dos, path);
  const bool exists = resolved.status == resolve_status::found && (resolved.entry->attributes & attr::directory) == 0;
  if (exists && !remember_as.empty()) dos.programs().remember_program(remember_as, resolved.host_path());
  return try_candidate(dos, exists ? resolved.host_path() : std::string(), exists, arguments, io);
}

// The host folder of a search list entry, kept across starts when it is
// anchored; empty when it names no folder.
std::string search_entry_folder(dos_system& dos, const std::string& entry) {
  if (const std::string* known = dos.programs().search_folder(entry)) return *known;
  const resolved_path resolved = resolve_dos_path(dos, entry);
  if (resolved.status != resolve_status::found || (resolved.entry->attributes & attr::directory) == 0) return {};
  std::string folder = resolved.host_path();
  // A relative one moves with the current folder.
  if (is_anchored(entry)) dos.programs().remember_search_folder(entry, folder);
  return folder;
}

// One name in one folder of the search list: by the folder's kept names
// when they can tell, else through the folder's full listing.
launch_result try_search_entry(dos_system& dos, const std::string& entry, const std::string& candidate,
                               const std::vector<std::string>& arguments, const host::spawn_io& io) {
  if (candidate.find_first_of("\\/:") == std::string::npos) {
    const std::string folder = search_entry_folder(dos, entry);
    std::string host_path;
    const program_lookup found =
        folder.empty() ? program_lookup::unknown : dos.programs().find_program(folder, candidate, host_path);
    if (found == program_lookup::found) return run_host_file(dos, host_path, arguments, io);
    if (found == program_lookup::absent) return {attempt::not_found, -1};
  }
  return try_dos_path(dos, with_separator(entry) + candidate, arguments, io);
}

launch_result try_host_folder(dos_system& dos, const std::string& folder, std::string_view name,
                              const std::vector<std::string>& arguments, const host::spawn_io& io) {
  const folder_entry* entry = dos.listings().find_in_folder(folder, name);
  const bool exists = entry != nullptr && (entry->attributes & attr::directory) == 0;
  return try_candidate(dos, exists ? host::join_path(folder, entry->host_name) : std::string(), exists, arguments, io);
}

// The companion tools' folder, for a bare name (one without a folder).
launch_result try_tools_folder(dos_system& dos, std::string_view name, const std::vector<std::string>& names,
                               const std::vector<std::string>& arguments, const host::spawn_io& io) {
  if (dos.programs().tools_folder().empty() || name.find_first_of("\\/") != std::string_view::npos)
    return {attempt::not_found, -1};
  for (const auto& candidate : names) {
    const launch_result result = try_host_folder(dos, dos.programs().tools_folder(), candidate, arguments, io);
    if (result.outcome != attempt::not_found) return result;
  }
  return {attempt::not_found, -1};
}

bool resolve_redirections(dos_system& dos, const redirection& io, host::spawn_io& host_io) {
  if (!io.input.empty()) {
    const resolved_path input = resolve_dos_path(dos, io.input);
    if (input.status != resolve_status::found) return false;
    host_io.input = input.host_path();
  }
  if (!io.output.empty()) {
    const resolved_path output = resolve_dos_path(dos, io.output);
    if (output.status != resolve_status::found && output.status != resolve_status::missing) return false;
    host_io.output = output.host_path();
    host_io.append_output = io.append;
  }
  return true;
}

launch_result launch(dos_system& dos, std::string_view name, const std::vector<std::string>& arguments,
                     const redirection& io) {
  std::size_t text_length = 0;
  for (std::size_t i = 1; i < arguments.size(); ++i) text_length += 1 + arguments[i].size();
  if (text_length > max_argument_text || name.empty()) return {attempt::failed, -1};
  host::spawn_io host_io;
  if (!resolve_redirections(dos, io, host_io)) return {attempt::failed, -1};

  const bool anchored = is_anchored(name);
  if (anchored) {
    if (const std::string* known = dos.programs().resolved_program(name))
      return run_host_file(dos, *known, arguments, host_io);
  }
  const std::vector<std::string> names = names_to_try(name);
  for (const auto& candidate : names) {
    const launch_result result = try_dos_path(dos, candidate, arguments, host_io, anchored ? name : std::string_view());
    if (result.outcome != attempt::not_found) return result;
  }
  if (anchored) return {attempt::not_found, -1};
  const bool tools_first = host::tools_before_search_list();
  if (tools_first) {
    if (const launch_result result = try_tools_folder(dos, name, names, arguments, host_io);
        result.outcome != attempt::not_found)
      return result;
  }
  for (const auto& entry : split_path_list(dos.programs().search_list())) {
    for (const auto& candidate : names) {
      const launch_result result = try_search_entry(dos, entry, candidate, arguments, host_io);
      if (result.outcome != attempt::not_found) return result;
    }
  }
  if (tools_first) return {attempt::not_found, -1};
  return try_tools_folder(dos, name, names, arguments, host_io);
}

// The current folder as a DOS path ending in '\', e.g. "C:\BBS\"; empty
// when it lies outside its drive (a relative name finds it there).
std::string current_folder_as_dos(dos_system& dos) {
  const char drive = dos.drives().current_drive();
  const std::string& root = dos.drives().drive_root(drive);
  const std::string& here = dos.drives().current_folder();
  if (root.empty() || !host::is_within(here, root)) return {};
  std::string path(1, drive);
  path += ":\\";
  for (const auto& part : host::components_below(here, root)) path += part + "\\";
  return path;
}

bool found_in_tools_folder(dos_system& dos, std::string_view name, std::string& result) {
  const std::string& tools = dos.programs().tools_folder();
  if (tools.empty() || dos.listings().find_in_folder(tools, name) == nullptr) return false;
  result = host::join_path(tools, name);
  return true;
}

}  // namespace

std::vector<std::string> split_path_list(std::string_view value) {
  std::vector<std::string> entries;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= value.size(); ++i) {
    const bool end = i == value.size();
    if (!end && value[i] != ';' && (value[i] != ':' || is_drive_colon(value, i, start))) continue;
    if (i > start) entries.emplace_back(value.substr(start, i - start));
    start = i + 1;
  }
  return entries;
}

int spawn_wait(dos_system& dos, std::string_view name, const std::vector<std::string>& arguments) {
  return launch(dos, name, arguments, {}).word;
}

int spawn_wait(dos_system& dos, std::string_view name, const std::vector<std::string>& arguments,
               const redirection& io) {
  return launch(dos, name, arguments, io).word;
}

int run_command(dos_system& dos, std::string_view text) {
  // The host's own shell would run the tools' command lines without the
  // DOS names and the companion tools they rely on.
  if (const std::string& comspec = dos.programs().comspec(); !comspec.empty() && !host::is_host_shell(comspec)) {
    const launch_result result = launch(dos, comspec, {comspec, "/c", std::string(text)}, {});
    if (result.outcome != attempt::not_found) return result.word;
  }
  return launch(dos, "command.com", {"command.com", "/c", std::string(text)}, {}).word;
}

void search_path(dos_system& dos, std::string_view name, const char* variable, std::string& result) {
  result.clear();
  if (file_exists(dos, name)) {
    result = current_folder_as_dos(dos) + std::string(name);
    return;
  }
  const bool tools_first = host::tools_before_search_list();
  if (tools_first && found_in_tools_folder(dos, name, result)) return;
  const auto value = std::string_view(variable) == "PATH" ? std::optional<std::string>(dos.programs().search_list())
                                                          : dos.environment().variable(variable);
  if (value) {
    for (const auto& entry : split_path_list(*value)) {
      std::string candidate = entry;
      if (candidate.back() != '\\' && candidate.back() != '/' && candidate.back() != ':') candidate.push_back('\\');
      candidate += name;
      if (file_exists(dos, candidate)) {
        result = candidate;
        return;
      }
    }
  }
  if (!tools_first) found_in_tools_folder(dos, name, result);
}

}  // namespace krondell
