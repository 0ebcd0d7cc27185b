// SHA-256 digests in lower-case hex, through the platform's own SHA-256.
#pragma once

#include <string>
#include <string_view>

#include "support/host_files.h"

namespace krondell::test {

std::string sha256_hex(std::string_view data);
std::string sha256_hex(const bytes& data);

}  // namespace krondell::test
