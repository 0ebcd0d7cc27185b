// The build without liblhasa (Windows, where no mingw liblhasa is at hand):
// lh5 members are reported as an unsupported method, so they leave
// evidence and their upload never reads clean.
#include "zoo_decode.h"

namespace krondell {

bool zoo_lh5_available() { return false; }

bool zoo_unlh5(entry_source&, entry_sink&) { return false; }

}  // namespace krondell
