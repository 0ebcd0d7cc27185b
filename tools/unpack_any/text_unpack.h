// Text holding encoded files (text_parts.h): each part decoded into the
// destination under the name the text gives it, where it stood in the
// text on record; a part cut short, or more parts than a limit, is
// evidence.
#pragma once

#include <cstdio>

#include "unpack_dest.h"

namespace krondell {

/// Unpacks the encoded parts of the text in the open file. False (nothing
/// done) when it holds none.
bool unpack_text(unpack_dest& dest, std::FILE* file);

}  // namespace krondell
