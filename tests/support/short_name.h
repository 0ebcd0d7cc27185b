// The short (8.3) name the host gave a file, for tests that type it.
#pragma once

#include <string>

namespace krondell::test {

/// The last component of the host's short path of an existing entry;
/// empty when the host gave it none.
std::string host_short_name(const std::string& path);

}  // namespace krondell::test
