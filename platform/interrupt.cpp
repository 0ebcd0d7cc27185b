#include "interrupt.h"

#include "host.h"

namespace krondell {

void catch_interrupts() { host::catch_interrupts(); }
bool interrupt_requested() { return host::interrupt_requested(); }

}  // namespace krondell
