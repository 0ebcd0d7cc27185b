// Which archive tools can be found, and the kinds of files worth checking.
#pragma once

#include <string_view>

#include "run_state.h"

namespace krondell {

enum class FileKind : int { none = 0, zip = 1, arc = 2, exe = 3, com = 4 };

void find_tools(run_state& state);

/// The kind of a file, from the text after the first '.' of its name.
FileKind file_kind(const run_state& state, std::string_view path);

}  // namespace krondell
