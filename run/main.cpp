// krondell: checks the next upload of a WWIV board for viruses.
#include "dos_system.h"
#include "run_sequence.h"

int main(int argc, char** argv) {
  krondell::dos_system dos(krondell::dos_settings_from_environment());
  krondell::run_state state(dos);
  const int status = krondell::run_krondell(state, argc, argv);
  dos.out().flush();
  return status;
}
