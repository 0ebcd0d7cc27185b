// Which archive tools the run can use.
#pragma once

#include "file_kind.h"

namespace krondell {

class tool_runner;

/// PKUNZIP.EXE and PKXARC.EXE, looked up along PATH.
tool_set find_tools(tool_runner& tools);

}  // namespace krondell
