// krondell: checks the next upload of a WWIV board for viruses.
#include <string>
#include <vector>

#include "arguments.h"
#include "dos_system.h"
#include "environment.h"
#include "run_sequence.h"
#include "tool_runner.h"

int main(int argc, char** argv) {
  krondell::dos_system dos(krondell::dos_settings_from_environment());
  krondell::dos_tool_runner tools(dos);
  const std::vector<std::string> arguments = krondell::program_arguments(argc, argv);
  krondell::run_options options;
  options.quarantine_folder = krondell::environment_variable("KRONDELL_QUARANTINE").value_or("");
  options.reject = krondell::environment_variable("KRONDELL_REJECT").value_or("virus");
  if (options.reject.empty()) options.reject = "virus";
  const int status = krondell::run_krondell(dos, tools, arguments, options);
  dos.out().flush();
  return status;
}
