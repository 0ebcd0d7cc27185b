// krondell: checks the next upload of a WWIV board for viruses.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "arguments.h"
#include "dos_system.h"
#include "environment.h"
#include "run_sequence.h"
#include "tool_runner.h"
#include "verdict.h"

namespace {

bool mode_is(const std::vector<std::string>& arguments, const char* word) {
  return arguments.size() >= 2 && arguments[1] == word;
}

// A verdict's lines: ClamAV's on standard output, why on standard error.
int print_verdict(const krondell::verdict_answer& answer) {
  for (const std::string& line : answer.out) std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  for (const std::string& line : answer.err) std::fprintf(stderr, "%s\n", line.c_str());
  return answer.status;
}

// A count of up to nine digits, else the default.
std::int64_t count_from(const std::optional<std::string>& text, std::int64_t default_count) {
  if (!text || text->empty() || text->size() > 9 || text->find_first_not_of("0123456789") != std::string::npos)
    return default_count;
  return std::stoll(*text);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments = krondell::program_arguments(argc, argv);
  if (mode_is(arguments, krondell::verdict_word)) return print_verdict(krondell::run_verdict(arguments));
  krondell::dos_settings settings = krondell::dos_settings_from_environment();
  const bool verdict_check = mode_is(arguments, krondell::verdict_check_word);
  if (verdict_check)
    settings.drives = krondell::with_drives_for(settings.drives, krondell::verdict_check_folders(arguments));
  krondell::dos_system dos(std::move(settings));
  krondell::dos_tool_runner tools(dos);
  if (verdict_check) return krondell::run_verdict_check(dos, tools, arguments);
  krondell::run_options options;
  options.quarantine_folder = krondell::environment_variable("KRONDELL_QUARANTINE").value_or("");
  options.reject = krondell::environment_variable("KRONDELL_REJECT").value_or("virus");
  if (options.reject.empty()) options.reject = "virus";
  options.settle_ms = count_from(krondell::environment_variable("KRONDELL_SETTLE_MS"), 2000);
  options.jobs = static_cast<std::size_t>(count_from(krondell::environment_variable("KRONDELL_JOBS"), 0));
  const int status = krondell::run_krondell(dos, tools, arguments, options);
  dos.out().flush();
  return status;
}
