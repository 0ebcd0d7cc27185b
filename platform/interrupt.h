// Ctrl-C (and a polite kill) as a request the program answers between two
// pieces of work, instead of dying in the middle of one.
#pragma once

namespace krondell {

/// From now on an interrupt or terminate signal only sets the request.
void catch_interrupts();
/// True once such a signal came.
bool interrupt_requested();

}  // namespace krondell
