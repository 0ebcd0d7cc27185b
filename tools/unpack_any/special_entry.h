// Entries that are not plain files: nothing on the host is ever made a
// link or a device. A link is kept as a plain file holding its target's
// name, so the scanner still sees what the archive said.
#pragma once

#include <string_view>

#include "unpack_dest.h"

namespace krondell {

/// Writes a plain file, named as the link, whose content is the target.
void write_link_as_file(unpack_dest& dest, std::string_view name, std::string_view target);

}  // namespace krondell
