/*
 * Keeps the "NAME=value" strings handed to started programs and puts the tools folder among them
 * at construction. Lookup, replacement and removal share one name test, so they agree on which
 * entry belongs to a variable.
 */
#include "child_environment.h"

#include <algorithm>

namespace krondell {
namespace {

// Case counts, and the "=" must follow the name directly: "PATH" matches "PATH=C:\" but not
// "PATHEXT=.COM".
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

}  // namespace

child_environment::child_environment(std::vector<std::string> environment, const std::string& tools_folder)
    : entries_(with_tools_folder(std::move(environment), tools_folder)) {}

std::optional<std::string> child_environment::variable(std::string_view name) const {
  for (const std::string& entry : entries_)
    if (names_variable(entry, name)) return entry.substr(name.size() + 1);
  return std::nullopt;
}

void child_environment::set_variable(std::string_view name, std::optional<std::string> value) {
  // Old entries go first, so setting a name twice leaves one entry, now last in the list.
  std::erase_if(entries_, [name](const std::string& entry) { return names_variable(entry, name); });
  if (value) entries_.push_back(std::string(name) + "=" + *value);
}

}  // namespace krondell
