#include "support/scoped_environment.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <stdexcept>

namespace krondell::test {

scoped_environment::scoped_environment() {
  char buffer[PATH_MAX];
  if (getcwd(buffer, sizeof buffer) != nullptr) old_folder_ = buffer;
}

scoped_environment::~scoped_environment() {
  for (const auto& [name, value] : saved_) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
  if (!old_folder_.empty()) (void)!::chdir(old_folder_.c_str());
}

void scoped_environment::remember(const char* name) {
  if (saved_.count(name) != 0) return;
  const char* value = std::getenv(name);
  saved_[name] = value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

void scoped_environment::set(const char* name, const std::string& value) {
  remember(name);
  setenv(name, value.c_str(), 1);
}

void scoped_environment::unset(const char* name) {
  remember(name);
  unsetenv(name);
}

void scoped_environment::chdir(const std::string& folder) {
  if (::chdir(folder.c_str()) != 0) throw std::runtime_error("chdir failed: " + folder);
}

}  // namespace krondell::test
