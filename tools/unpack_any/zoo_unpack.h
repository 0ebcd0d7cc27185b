// ZOO archives through the project's own reader.
#pragma once

#include <cstdint>
#include <cstdio>

#include "unpack_dest.h"

namespace krondell {

/// Unpacks every member of the ZOO archive that starts at `offset` of the
/// file, deleted ones and every generation of a name too (their data is in
/// the upload, and Zoo itself can bring them back).
void unpack_zoo(unpack_dest& dest, std::FILE* file, std::uint64_t offset);

}  // namespace krondell
