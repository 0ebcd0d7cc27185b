// Where the test archives are: the copies kept in this repository, and the
// shared collection beside it (absent in some checkouts; its tests skip).
#pragma once

#include <filesystem>

namespace krondell::test {

/// tests/fixtures of this repository.
std::filesystem::path test_fixtures();
/// The shared fixture collection (it may not exist).
std::filesystem::path shared_fixtures();
/// The demo signature database (detects EICAR as Krondell.Test.EICAR).
std::filesystem::path demo_signatures();

}  // namespace krondell::test
