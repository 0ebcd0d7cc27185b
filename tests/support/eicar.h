// The EICAR anti-virus test text, which every scanner reports as found.
#pragma once

#include <string>

namespace krondell::test {

/// Put together at run time from two halves, so neither the sources nor
/// the test programs hold the whole text for a scanner on this machine to find.
std::string eicar();

}  // namespace krondell::test
