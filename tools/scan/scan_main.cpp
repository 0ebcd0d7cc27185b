// SCAN.EXE <target> /REPORT <reportfile>
//
// Exit 0: nothing found; 1: something found; 2: the scan could not be done
// (no signatures, engine or clamd failure, unreadable file, bad arguments).
// Engine selection comes from KRONDELL_SIGNATURES and KRONDELL_CLAMD.
#include "scan_core.h"

#include "arguments.h"
#include "dos_paths.h"
#include "dos_system.h"

#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace krondell {
namespace {

struct scan_arguments {
  std::string target;
  std::string report;
};

bool equals_case_blind(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) {
      return false;
    }
  }
  return true;
}

// "/X" is a switch; a word with a second separator is a path.
bool looks_like_switch(std::string_view word) {
  return word.size() > 1 && word.front() == '/' &&
         word.find_first_of("/\\", 1) == std::string_view::npos;
}

// Exactly one target and one "/REPORT file" pair, in either order.
bool parse_arguments(const std::vector<std::string>& words, scan_arguments& out) {
  bool have_target = false;
  bool have_report = false;
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string_view argument = words[i];
    if (equals_case_blind(argument, "/REPORT")) {
      if (have_report || i + 1 >= words.size()) {
        return false;
      }
      out.report = words[++i];
      have_report = true;
    } else if (argument.empty() || looks_like_switch(argument)) {
      return false;  // an empty word or an unknown switch such as "/X"
    } else if (have_target) {
      return false;
    } else {
      out.target = std::string(argument);
      have_target = true;
    }
  }
  return have_target && have_report && !out.report.empty();
}

// ---- Path resolution: the one place that turns a DOS path into a host path.
// The arguments are DOS paths, resolved through the drive map and the
// folders' DOS names.
bool resolve_path(dos_system& dos, std::string_view dos_path, std::string& host_path) {
  return !dos_path.empty() && dos_to_host_path(dos, dos_path, host_path);
}

// The default named is where this host keeps the signatures.
void print_usage() {
  std::string usage =
      "usage: SCAN <file or folder> /REPORT <report file>\n"
      "  exit 0 clean, 1 something found, 2 scan not done\n";
  if (scans_in_process()) {
    usage += "  KRONDELL_SIGNATURES  ClamAV database file or folder (default " + host::default_signature_folder() +
             ")\n"
             "  KRONDELL_CLAMD       /local/socket or host:port of a clamd to use instead\n"
             "  neither set: the host's clamd of /etc/clamav/clamd.conf when it answers\n";
  } else {
    usage += "  KRONDELL_CLAMD       host:port of the clamd that scans (default " + host::default_clamd_address() +
             ")\n"
             "  the signatures are clamd's own (KRONDELL_SIGNATURES is refused)\n";
  }
  std::fputs(usage.c_str(), stderr);
}

int run(int argc, char** argv) {
  dos_system dos(dos_settings_from_environment());
  scan_arguments arguments;
  if (!parse_arguments(program_arguments(argc, argv), arguments)) {
    print_usage();
    return scan_exit_failed;
  }
  std::string host_target;
  std::string host_report;
  if (!resolve_path(dos, arguments.target, host_target)) {
    std::fprintf(stderr, "SCAN: cannot resolve %s\n", arguments.target.c_str());
    return scan_exit_failed;
  }
  if (!resolve_path(dos, arguments.report, host_report)) {
    std::fprintf(stderr, "SCAN: cannot resolve %s\n", arguments.report.c_str());
    return scan_exit_failed;
  }
  scan_settings settings = settings_from_environment();
  settings.target_label = arguments.target;
  scan_output output;
  const int code = scan_target(settings, host_target, host_report, output);
  for (const std::string& line : output.chains) dos.out().printf("%s\n", line.c_str());
  dos.out().printf("%s\n", output.summary.c_str());
  dos.out().flush();
  return code;
}

}  // namespace
}  // namespace krondell

int main(int argc, char** argv) {
  try {
    return krondell::run(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "SCAN: %s\n", error.what());
  } catch (...) {
    std::fputs("SCAN: unexpected failure\n", stderr);
  }
  return krondell::scan_exit_failed;
}
