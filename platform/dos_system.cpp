/*
 * Gathers the settings of the DOS layer, either from the process environment or from a running
 * dos_system, and builds the services out of them. The constructor gives the drive map to the
 * listings and the listings to the program search, so it relies on the order in which the members
 * are declared.
 */
#include "dos_system.h"

#include "host.h"

namespace krondell {
namespace {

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
    // An empty variable counts as unset. The first one with text decides alone: LC_ALL=C gives
    // false even with LANG=en_US.UTF-8.
    if (!value || value->empty()) continue;
    std::string upper;
    for (const char ch : *value) upper.push_back(ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 32) : ch);
    return upper.find("UTF-8") != std::string::npos || upper.find("UTF8") != std::string::npos;
  }
  return false;
}

}  // namespace

dos_settings dos_settings_from_environment() {
  dos_settings settings;
  // Empty text maps no drive, so parse_drive_map then answers with the host's default roots.
  settings.drives = parse_drive_map(host::environment("KRONDELL_DRIVES").value_or(""));
  // Tests whether the variable is set, not whether it has text; the search beside the executable
  // is for the unset case.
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
      listings_(drives_, std::move(settings.file_clock_ns)),
      programs_(listings_, std::move(settings.tools_folder), std::move(settings.path), std::move(settings.comspec),
                std::move(settings.clock_ns)),
      environment_(std::move(settings.environment), programs_.tools_folder()),
      out_(settings.utf8_locale, settings.output_file) {}

// Asks the live services, since the constructor moved the original settings into them.
dos_settings dos_system::settings_for_another(std::string output_file) const {
  dos_settings settings;
  settings.drives = drives_.roots();
  settings.tools_folder = programs_.tools_folder();
  settings.path = programs_.search_list();
  settings.comspec = programs_.comspec();
  settings.environment = environment_.entries();
  settings.clock_ns = programs_.clock_ns();
  settings.file_clock_ns = listings_.file_clock_ns();
  settings.output_file = std::move(output_file);
  return settings;
}

}  // namespace krondell
