/*
 * Runs an unpacking tool once and sorts what lies in its destination into plain files, evidence,
 * origin record, links and folders; died then reads the exit code and the evidence together.
 * unpack lists the folder after the run, so anything there beforehand is counted as the tool's:
 * give it a fresh one.
 */
#include "support/unpack_result.h"

#include <algorithm>
#include <random>

#include "incomplete_unpack.h"
#include "support/host_files.h"
#include "support/run_program.h"
#include "support/sha256.h"

namespace krondell::test {

std::vector<std::string> sorted(std::vector<std::string> values) {
  std::sort(values.begin(), values.end());
  return values;
}

folder_contents contents_of(const std::filesystem::path& folder) {
  folder_contents found;
  // Just the top level is listed: a folder is counted, its content is not looked at.
  for (const auto& item : std::filesystem::directory_iterator(folder)) {
    const auto status = item.symlink_status();
    if (std::filesystem::is_symlink(status)) {
      ++found.symlinks;
    } else if (std::filesystem::is_directory(status)) {
      ++found.folders;
    } else {
      const std::string content = read_host_file(item.path().string());
      // Evidence needs both the magic and the name; a file with one of the two is hashed as a
      // clean one.
      if (content.starts_with(incomplete_unpack_magic) && item.path().filename().string().starts_with("_INCMPL.")) {
        found.evidence.push_back(content);
      } else if (item.path().filename() == "_ORIGIN.TXT") {
        found.origin = content;
      } else {
        found.clean.push_back(sha256_hex(content));
        found.clean_bytes += content.size();
      }
    }
  }
  std::sort(found.clean.begin(), found.clean.end());
  return found;
}

bool unpack_result::died() const {
  if (code < 0) return true;
  // all_of holds for an empty list, so without this check a plain refusal that left nothing would
  // pass for a crash.
  if (code == 0 || left.evidence.empty()) return false;
  // A single note that does not parse, or gives another reason, means the tool got to finish its
  // report.
  return std::all_of(left.evidence.begin(), left.evidence.end(), [](const std::string& text) {
    incomplete_unpack_note note;
    return parse_incomplete_unpack(text, note) && note.reason == incomplete_unpack_unfinished;
  });
}

unpack_result unpack(const std::string& program, const std::filesystem::path& archive,
                     const std::filesystem::path& destination,
                     const std::map<std::string, std::string>& environment) {
  std::filesystem::create_directories(destination);
  program_call call;
  call.program = program;
  call.arguments = {archive.string(), destination.string()};
  call.unset.push_back("KRONDELL_DRIVES");
  for (const auto& [name, value] : environment) {
    if (value.empty()) {
      call.unset.push_back(name);
    } else {
      call.set.emplace_back(name, value);
    }
  }
  // The log lies beside the destination, so it is not counted in it. Runs with the same parent
  // folder add to one log.
  call.out = output_to::append_to((destination.parent_path() / "tool.log").string());
  call.err = output_to::standard_output();
  call.timeout_seconds = 120;  // a tool waiting on a FIFO fails the test, never hangs it
  unpack_result result;
  result.code = run_program(call).exit_code;
  result.left = contents_of(destination);
  return result;
}

std::string random_bytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 engine(seed);
  std::string out(size, '\0');
  // The C++ standard fixes mt19937's output, so a seed gives the same bytes on every platform; a
  // distribution would not promise that.
  for (auto& ch : out) ch = static_cast<char>(engine() & 0xFF);
  return out;
}

}  // namespace krondell::test
