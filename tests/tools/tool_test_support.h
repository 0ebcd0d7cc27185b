// Helpers for the unpacking tools' tests: a fresh temporary folder, running
// a tool, what it left in a folder, archives built in memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace krondell::tool_test {

/// A fresh folder under the system temp folder, removed on destruction.
class temp_folder {
public:
  temp_folder();
  ~temp_folder();
  temp_folder(const temp_folder&) = delete;
  temp_folder& operator=(const temp_folder&) = delete;
  const std::filesystem::path& path() const { return path_; }

private:
  std::filesystem::path path_;
};

void write_file(const std::filesystem::path& file, const std::string& content);
std::string read_file(const std::filesystem::path& file);

/// Runs program with arguments; environment entries with an empty value
/// are unset. Output goes to log. Returns the exit code, or -1.
int run_program(const std::string& program, const std::vector<std::string>& arguments,
                const std::map<std::string, std::string>& environment, const std::filesystem::path& log);

/// What a tool left in a folder.
struct folder_contents {
  std::vector<std::string> clean;     // SHA-256 (hex) of each plain file, sorted
  std::vector<std::string> evidence;  // text of each evidence file
  std::uint64_t clean_bytes = 0;
  std::size_t symlinks = 0;
  std::size_t folders = 0;
};
folder_contents contents_of(const std::filesystem::path& folder);

/// One run of a tool: archive file and destination folder OUT in a temp folder.
struct unpack_result {
  int code = -1;
  folder_contents left;
};
unpack_result unpack(const std::string& program, const std::filesystem::path& archive,
                     const std::filesystem::path& destination,
                     const std::map<std::string, std::string>& environment = {});

std::string sha256_hex(const std::string& data);
std::vector<std::string> sorted(std::vector<std::string> values);

struct zip_member {
  std::string name;
  std::string content;
  bool encrypted = false;  // ZipCrypto with a passphrase
  bool symlink = false;    // content is the link target
  bool deflate = true;
};
/// A ZIP archive of members written by libarchive one by one (so each has
/// its own method and encryption), joined under one central directory.
std::string make_zip(const std::vector<zip_member>& members);

/// Where a ZIP's records are (an archive without a comment).
struct zip_layout {
  std::size_t central_offset = 0;
  std::vector<std::size_t> central;  // each central header
  std::vector<std::size_t> local;    // each local header
};
zip_layout layout_of(const std::string& zip);

/// Claims another uncompressed size for entry index everywhere the archive
/// states it (central header, local header, data descriptor).
void forge_uncompressed_size(std::string& zip, std::size_t index, std::uint32_t size);

struct arc_member {
  std::string name;  // at most 12 characters
  std::string content;
};
/// An ARC archive of stored (method 2) entries with the end mark.
std::string make_arc(const std::vector<arc_member>& members);

/// Deterministic noise.
std::string random_bytes(std::size_t size, std::uint32_t seed);

}  // namespace krondell::tool_test
