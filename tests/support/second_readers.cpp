/*
 * Looks for an unpacking program along PATH, runs it over one archive and reduces what it left to
 * sorted content digests and counts, so that file names play no part in a comparison. run_reader
 * chooses the command line by the address of the tool, so it has to be given the very object one
 * of the three accessors returns; a copy would get cabextract's arguments. The exit code stays -1
 * when no program is found.
 */
#include "support/second_readers.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "support/host_files.h"
#include "support/run_program.h"
#include "support/sha256.h"

namespace krondell::test {

namespace fs = std::filesystem;

const reader_tool& seven_zip_tool() {
  static const reader_tool tool{"7-Zip", {"7zz", "7z"}};
  return tool;
}
const reader_tool& unar_tool() {
  static const reader_tool tool{"unar", {"unar"}};
  return tool;
}
const reader_tool& cabextract_tool() {
  static const reader_tool tool{"cabextract", {"cabextract"}};
  return tool;
}

std::string installed(const reader_tool& tool) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return {};
  // Names are the outer loop: 7zz in the last folder of PATH wins over 7z in the first.
  for (const auto& name : tool.names) {
    std::string_view rest = path;
    while (!rest.empty()) {
      const std::size_t colon = rest.find(':');
      const std::string_view folder = rest.substr(0, colon);
      // Without the npos case colon + 1 would wrap to 0 and the loop would never end.
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
      if (folder.empty()) continue;
      std::error_code error;
      const fs::path candidate = fs::path(std::string(folder)) / name;
      if (fs::is_regular_file(candidate, error)) return candidate.string();
    }
  }
  return {};
}

reader_output run_reader(const reader_tool& tool, const fs::path& archive, const fs::path& folder) {
  reader_output output;
  const std::string program = installed(tool);
  if (program.empty()) return output;
  fs::create_directories(folder);
  program_call call;
  call.program = program;
  if (&tool == &seven_zip_tool()) {
    // 7-Zip wants the folder joined to -o. The -- ends the options, so an archive name starting
    // with a dash stays a name.
    call.arguments = {"x", "-y", "-bso0", "-bsp0", "-p", "-o" + folder.string(), "--", archive.string()};
  } else if (&tool == &unar_tool()) {
    call.arguments = {"-q", "-D", "-nr", "-p", "", "-k", "skip", "-o", folder.string(), "--", archive.string()};
  } else {
    call.arguments = {"-q", "-d", folder.string(), "--", archive.string()};
  }
  call.null_input = true;
  call.out = output_to::discard();
  call.err = output_to::discard();
  call.timeout_seconds = 60;
  output.code = run_program(call).exit_code;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    // symlink_status looks at the link itself, so a link to a file is counted and not hashed.
    const auto status = item.symlink_status();
    if (fs::is_symlink(status)) {
      ++output.links;
    } else if (fs::is_regular_file(status)) {
      output.files.push_back(sha256_hex(read_host_file(item.path().string())));
    } else if (!fs::is_directory(status)) {
      ++output.others;
    }
  }
  std::sort(output.files.begin(), output.files.end());
  return output;
}

}  // namespace krondell::test
