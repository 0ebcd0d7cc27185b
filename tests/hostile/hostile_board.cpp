#include "hostile_board.h"

#include <filesystem>
#include <sstream>

#include "dos_names.h"
#include "support/fixtures.h"
#include "support/host_files.h"
#include "support/run_program.h"
#include "support/temp_folder.h"

namespace krondell::test {
namespace fs = std::filesystem;

namespace {

std::string shell_quoted(const std::string& text) {
  std::string quoted = "'";
  for (const char ch : text) quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  return quoted + "'";
}

}  // namespace

void add_wrapped_real_tools(const board& b, const std::vector<std::string>& environment) {
  b.add_real_tools();
  std::string exports = "export KRONDELL_SIGNATURES=" + shell_quoted(demo_signatures().string()) + "\n";
  for (const std::string& entry : environment) {
    const std::size_t equals = entry.find('=');
    exports += "export " + entry.substr(0, equals) + "=" + shell_quoted(entry.substr(equals + 1)) + "\n";
  }
  for (const char* tool : {"PKUNZIP", "PKXARC", "UNPACK", "SCAN"}) {
    const std::string path = b.tools + "/" + tool + ".EXE";
    // One line per start: the tool, then each argument between NUL-free
    // brackets, so a split or joined argument shows.
    std::string body = "#!/bin/sh\n{ printf '%s' " + std::string(tool) +
                       "; for a in \"$@\"; do printf ' [%s]' \"$a\"; done; printf '\\n'; } >> " +
                       shell_quoted(b.root + "/args.txt") + "\n" + exports + "exec " +
                       shell_quoted(std::string(KRONDELL_DOS_TOOLS) + "/" + tool + ".EXE") + " \"$@\"\n";
    write_host_file(path, body);
    fs::permissions(path, fs::perms::owner_all);
  }
}

std::vector<tool_call> wrapped_calls(const board& b) {
  std::vector<tool_call> calls;
  std::istringstream lines(read_host_file(b.root + "/args.txt"));
  for (std::string line; std::getline(lines, line);) {
    tool_call call;
    const std::size_t first = line.find(" [");
    call.tool = line.substr(0, first);
    for (std::size_t at = first; at != std::string::npos && at + 2 <= line.size();) {
      const std::size_t end = line.find("] [", at + 2);
      const std::size_t stop = end == std::string::npos ? line.size() - 1 : end;
      call.arguments.push_back(line.substr(at + 2, stop - at - 2));
      at = end == std::string::npos ? std::string::npos : end + 1;
    }
    calls.push_back(std::move(call));
  }
  return calls;
}

std::map<std::string, std::string> board_snapshot(const board& b) {
  // What a run writes on purpose: its records, the sysop's log, and what
  // the test harness notes.
  const std::vector<std::string> records = {"c/BBS/SCANNED/", "c/BBS/SYSOP.LOG", "args.txt", "calls.txt",
                                            "saw.txt", "stderr.txt"};
  std::map<std::string, std::string> snapshot;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(b.root, error); it != fs::recursive_directory_iterator();
       it.increment(error)) {
    const std::string relative = fs::relative(it->path(), b.root).string();
    bool recorded = false;
    for (const std::string& record : records) recorded = recorded || relative.rfind(record, 0) == 0;
    if (recorded) continue;
    const fs::file_status status = it->symlink_status();
    if (fs::is_symlink(status)) {
      snapshot[relative] = "link " + fs::read_symlink(it->path(), error).string();
      it.disable_recursion_pending();
    } else if (fs::is_directory(status)) {
      snapshot[relative] = "folder";
    } else {
      snapshot[relative] = "file " + read_host_file(it->path().string());
    }
  }
  return snapshot;
}

verdict last_verdict(const std::string& sysop_log, std::string_view dos_path) {
  const std::string path(dos_path);
  const struct {
    std::string head;
    verdict result;
  } heads[] = {
      {"  Krondelle Scanned " + path + ",\r\n", verdict::clean},
      {" Krondelle was unable to decompress " + path + "\r\n", verdict::unable},
      {"  Krondelle could not scan " + path + " ", verdict::not_scanned},
  };
  std::size_t best = std::string::npos;
  verdict result = verdict::none;
  for (const auto& head : heads) {
    const std::size_t found = sysop_log.rfind(head.head);
    if (found == std::string::npos || (best != std::string::npos && found < best)) continue;
    best = found;
    result = head.result;
    if (head.result == verdict::clean) {
      std::size_t next = found + head.head.size();
      // A path that shows an alias is followed by the host path.
      if (sysop_log.compare(next, 13, "  Host path: ") == 0) next = sysop_log.find("\r\n", next) + 2;
      const std::string after = sysop_log.substr(next, 40);
      if (after.rfind("\tNo viruses found\r\n", 0) == 0) result = verdict::clean;
      else if (after.rfind("  POSSIBLE VIRUS !!\r\n", 0) == 0) result = verdict::possible_virus;
      else result = verdict::none;
    }
  }
  return result;
}

const char* verdict_name(verdict v) {
  switch (v) {
    case verdict::none: return "no entry";
    case verdict::clean: return "No viruses found";
    case verdict::possible_virus: return "POSSIBLE VIRUS";
    case verdict::unable: return "unable to decompress";
    case verdict::not_scanned: return "could not scan";
  }
  return "?";
}

std::string sanitizer_reports(const board& b) {
  const std::string errors = read_host_file(b.root + "/stderr.txt");
  for (const char* marker : {"AddressSanitizer", "runtime error:", "LeakSanitizer", "UndefinedBehaviorSanitizer"})
    if (errors.find(marker) != std::string::npos) return errors;
  return {};
}

std::map<std::string, std::string> dos_names_of(const std::vector<std::string>& host_names) {
  const std::vector<std::string_view> views(host_names.begin(), host_names.end());
  const std::vector<std::string> names = assign_dos_names(views);
  std::map<std::string, std::string> result;
  for (std::size_t i = 0; i < host_names.size(); ++i) result[host_names[i]] = names[i];
  return result;
}

std::string made_with(const std::string& line, const std::string& output, const std::string& member) {
  const temp_folder work("hostile-made");
  write_host_file(work.path("MEMBER.COM"), member);
  program_call call;
  call.program = "/bin/sh";
  call.arguments = {"-c", line};
  call.folder = work.root();
  call.out = output_to::discard();
  call.err = output_to::discard();
  if (run_program(call).exit_code != 0) return {};
  return read_host_file(work.path(output));
}

}  // namespace krondell::test
