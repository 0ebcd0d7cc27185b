#include "support/temp_folder.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <climits>
#include <cstdio>
#include <random>
#include <cstdlib>
#include <stdexcept>

#include "support/host_files.h"

namespace krondell::test {

namespace fs = std::filesystem;

#ifdef _WIN32
// Windows has no mkdtemp: a random name under the temporary folder, made
// with create_directory, which fails on a name already taken.
std::string make_temp_folder(std::string_view tag) {
  std::random_device seed;
  std::mt19937_64 random(seed());
  const fs::path base = fs::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Sixteen hex digits and the terminator fill the 17 bytes exactly.
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
    const fs::path candidate = base / (std::string(tag) + "-" + suffix);
    std::error_code error;
    // False means the name exists or the call failed; either way the next attempt draws another
    // name.
    if (fs::create_directory(candidate, error)) return fs::canonical(candidate, error).string();
  }
  throw std::runtime_error("no temporary folder could be made under " + base.string());
}

namespace {

// Removes a tree by verbatim paths ("\\?\C:\..."), as the host opens
// files: std::filesystem hands Win32 plain paths, which take the trailing
// dot or space off a name ("TWIN.ZIP."), so such a file would never go
// and remove_all would not end. Read-only files (as a test leaves them)
// are made writable first; links are removed, never followed.
void remove_verbatim(const std::wstring& path) {
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring inside = path + L"\\" + name;
      const DWORD attributes = found.dwFileAttributes;
      if ((attributes & FILE_ATTRIBUTE_READONLY) != 0)
        SetFileAttributesW(inside.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
      if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        remove_verbatim(inside);
      } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        RemoveDirectoryW(inside.c_str());
      } else {
        DeleteFileW(inside.c_str());
      }
    } while (FindNextFileW(search, &found) != 0);
    FindClose(search);
  }
  RemoveDirectoryW(path.c_str());
}

}  // namespace

void remove_host_tree(const std::string& path) {
  std::error_code error;
  std::wstring absolute = fs::absolute(fs::path(path), error).lexically_normal().wstring();
  if (error || absolute.empty()) return;
  while (absolute.size() > 3 && (absolute.back() == L'\\' || absolute.back() == L'/')) absolute.pop_back();
  for (wchar_t& ch : absolute)
    if (ch == L'/') ch = L'\\';
  remove_verbatim(absolute.starts_with(L"\\\\") ? L"\\\\?\\UNC\\" + absolute.substr(2) : L"\\\\?\\" + absolute);
}
#else
std::string make_temp_folder(std::string_view tag) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" + std::string(tag) + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed: " + pattern);
  char resolved[PATH_MAX];
  return realpath(pattern.c_str(), resolved) != nullptr ? std::string(resolved) : pattern;
}

void remove_host_tree(const std::string& path) {
  std::error_code error;
  // The walk below yields what is in the root, not the root itself, so that is opened first.
  chmod(path.c_str(), 0755);
  // Folders a test made unreadable must be opened again to be removed.
  for (auto it = fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    // Both is_directory and chmod follow links; without the symlink test, a link to a folder
    // outside the tree would change that folder's mode. The chmod comes before the increment that
    // descends into the folder.
    if (it->is_directory(error) && !it->is_symlink(error)) chmod(it->path().c_str(), 0755);
  }
  fs::remove_all(path, error);
}
#endif

// path_ is built from root_, so root_ must stay declared first.
temp_folder::temp_folder(std::string_view tag) : root_(make_temp_folder(tag)), path_(root_) {}

temp_folder::~temp_folder() { remove_host_tree(root_); }

std::string temp_folder::path(std::string_view relative) const {
  if (relative.empty()) return root_;
  return root_ + "/" + std::string(relative);
}

std::string temp_folder::put(std::string_view relative, std::string_view content) const {
  const std::string full = path(relative);
  write_host_file(full, content);
  return full;
}

fs::path temp_folder::write(std::string_view relative, std::string_view content) const {
  return put(relative, content);
}

std::string temp_folder::mkdir(std::string_view relative) const {
  const std::string full = path(relative);
  fs::create_directories(full);
  return full;
}

}  // namespace krondell::test
