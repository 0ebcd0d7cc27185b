#include "support/fixtures.h"

namespace krondell::test {

std::filesystem::path test_fixtures() { return KRONDELL_TEST_FIXTURES; }
std::filesystem::path shared_fixtures() { return KRONDELL_SHARED_FIXTURES; }
std::filesystem::path demo_signatures() { return test_fixtures() / "signatures" / "krondell-demo.ndb"; }

}  // namespace krondell::test
