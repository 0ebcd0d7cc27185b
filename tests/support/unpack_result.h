// Runs of an unpacking tool and what it left in its destination folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace krondell::test {

/// What a tool left in a folder.
struct folder_contents {
  std::vector<std::string> clean;     // SHA-256 (hex) of each plain file, sorted
  std::vector<std::string> evidence;  // text of each evidence file
  std::string origin;                 // the origin record's text (_ORIGIN.TXT), empty when none
  std::uint64_t clean_bytes = 0;
  std::size_t symlinks = 0;
  std::size_t folders = 0;
};
folder_contents contents_of(const std::filesystem::path& folder);

/// One run of a tool: archive file and destination folder OUT in a temp folder.
struct unpack_result {
  int code = -1;
  folder_contents left;
  /// Whether the tool died part way: by a signal (a negative code), or with
  /// a failing status and nothing but the evidence reserved at its start,
  /// which is how a sanitizer build's report of a crash ends (exit 1).
  bool died() const;
};
/// Runs `program archive destination` with this process's environment less
/// KRONDELL_DRIVES, and the given entries (an empty value removes one); its
/// output goes to tool.log beside the destination. A run that has not ended
/// after two minutes is stopped (code -1), so a tool that hangs fails.
unpack_result unpack(const std::string& program, const std::filesystem::path& archive,
                     const std::filesystem::path& destination,
                     const std::map<std::string, std::string>& environment = {});

std::vector<std::string> sorted(std::vector<std::string> values);

/// Deterministic noise.
std::string random_bytes(std::size_t size, std::uint32_t seed);

}  // namespace krondell::test
