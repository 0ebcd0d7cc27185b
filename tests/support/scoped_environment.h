// Puts the current folder and the environment back when a test ends, so
// tests that change them also run one after another in one process.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace krondell::test {

class scoped_environment {
public:
  scoped_environment();
  ~scoped_environment();
  scoped_environment(const scoped_environment&) = delete;
  scoped_environment& operator=(const scoped_environment&) = delete;

  void set(const char* name, const std::string& value);
  void unset(const char* name);
  void chdir(const std::string& folder);

private:
  void remember(const char* name);
  std::string old_folder_;
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace krondell::test
