// A fresh folder under the temporary folder for one test, removed with all
// it holds, also when the test left folders in it unreadable.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace krondell::test {

/// Makes a new folder under $TMPDIR (or /tmp) named after tag, resolved
/// (the current folder comes back resolved too); its owner removes it.
std::string make_temp_folder(std::string_view tag = "krondell");

/// Removes a tree, opening folders a test made unreadable first.
void remove_host_tree(const std::string& path);

class temp_folder {
public:
  explicit temp_folder(std::string_view tag = "krondell");
  ~temp_folder();
  temp_folder(const temp_folder&) = delete;
  temp_folder& operator=(const temp_folder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  const std::string& root() const { return root_; }
  /// Host path of a path below the root ("bbs/readme.txt"); the root when empty.
  std::string path(std::string_view relative) const;
  /// Writes a file below the root, making its folders; returns its host path.
  std::string put(std::string_view relative, std::string_view content = "data") const;
  std::filesystem::path write(std::string_view relative, std::string_view content) const;
  std::string mkdir(std::string_view relative) const;

private:
  std::string root_;
  std::filesystem::path path_;
};

}  // namespace krondell::test
