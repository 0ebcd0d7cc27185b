// What a file holds past its first byte when nothing stands at its start:
// the one search both the checker and UNPACK.EXE make, so a file the
// checker hands to UNPACK is read there as the checker found it.
#pragma once

#include "archive_kind.h"
#include "random_source.h"

namespace krondell {

/// The archive or encoded text inside a file whose start is no archive:
/// archive_kind::uuencode (offset 0) for a text holding encoded parts
/// (text_parts.h); unknown when it holds neither.
found_archive find_archive_inside(random_source& file);

}  // namespace krondell
