// ARJ archives through the project's own reader.
#pragma once

#include <cstdint>
#include <cstdio>

#include "unpack_dest.h"

namespace krondell {

/// Unpacks every member of the ARJ archive in the file from `offset` on (a
/// self-extractor's stub may come first). Garbled members and parts of
/// members split over volumes are never decoded: they are named as not
/// unpacked.
void unpack_arj(unpack_dest& dest, std::FILE* file, std::uint64_t offset = 0);

}  // namespace krondell
