// The programs UNPACK.EXE starts where libarchive stops (7-Zip, unar,
// cabextract), as a test finds and runs them itself to compare with.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace krondell::test {

struct reader_tool {
  const char* label;               // as UNPACK.EXE names it ("7-Zip")
  std::vector<std::string> names;  // tried along PATH in this order
};

/// 7-Zip (7zz, else 7z), unar, cabextract.
const reader_tool& seven_zip_tool();
const reader_tool& unar_tool();
const reader_tool& cabextract_tool();

/// The host path of the first of its names found in a folder of PATH;
/// empty when none is.
std::string installed(const reader_tool& tool);

/// What a reader left after unpacking an archive into a fresh folder.
struct reader_output {
  int code = -1;
  std::vector<std::string> files;  // SHA-256 of each plain file, links not followed, sorted
  std::size_t links = 0;
  std::size_t others = 0;  // neither a plain file, a link nor a folder
};
/// Runs the reader (found by installed()) over the archive into `folder`.
reader_output run_reader(const reader_tool& tool, const std::filesystem::path& archive,
                         const std::filesystem::path& folder);

}  // namespace krondell::test
