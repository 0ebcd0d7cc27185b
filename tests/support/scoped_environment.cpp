#include "support/scoped_environment.h"

#ifdef _WIN32
#include <direct.h>
#else
#include <unistd.h>
#endif

#include <climits>
#include <cstdlib>
#include <stdexcept>

namespace krondell::test {

#ifdef _WIN32
namespace {
// The C runtime's environment, which getenv reads (an empty value set
// through _putenv_s would unset the variable, so SetEnvironmentVariable
// is not enough on its own).
int setenv(const char* name, const char* value, int) { return _putenv_s(name, value); }
int unsetenv(const char* name) { return _putenv_s(name, ""); }
}  // namespace
#endif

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
