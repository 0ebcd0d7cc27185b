// krondell: checks the next upload of a WWIV board for viruses.
#include <string>
#include <vector>

#include "dos_system.h"
#include "run_sequence.h"
#include "tool_runner.h"

int main(int argc, char** argv) {
  krondell::dos_system dos(krondell::dos_settings_from_environment());
  krondell::dos_tool_runner tools(dos);
  const std::vector<std::string> arguments(argv, argv + argc);
  const int status = krondell::run_krondell(dos, tools, arguments);
  dos.out().flush();
  return status;
}
