// Shared pieces of the platform tests: a temporary folder tree that removes
// itself, and a guard that puts the current folder and the environment
// back, so tests also run one after another in one process.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace krondell::test {

/// A fresh folder under /tmp (mkdtemp), removed with all it holds.
class temp_tree {
public:
  temp_tree();
  ~temp_tree();
  temp_tree(const temp_tree&) = delete;
  temp_tree& operator=(const temp_tree&) = delete;

  const std::string& root() const { return root_; }
  /// Host path of a path below the root ("bbs/readme.txt").
  std::string path(std::string_view relative) const;
  /// Writes a file, making its folders.
  std::string put(std::string_view relative, std::string_view bytes = "data") const;
  std::string mkdir(std::string_view relative) const;

private:
  std::string root_;
};

/// Restores the current folder and every variable it touched.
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

std::string read_host_file(const std::string& path);
void write_host_file(const std::string& path, std::string_view bytes);
/// Writes an executable shell script.
void write_script(const std::string& path, std::string_view body);
bool host_exists(const std::string& path);

}  // namespace krondell::test
