// Which unpackers the run can use, and the table of file kinds.
#pragma once

#include <string>
#include <vector>

#include "file_kind.h"
#include "kinds_table.h"

namespace krondell {

class dos_system;
class tool_runner;

/// PKUNZIP.EXE and PKXARC.EXE, looked up along PATH.
tool_set find_tools(tool_runner& tools);

/// The built-in kinds with KINDS.TXT in the current folder applied (when
/// there is one), each kind's command looked up along PATH. Lines that
/// cannot be read are in the table's errors; the defaults stand for them.
kinds_table load_kinds(dos_system& dos, tool_runner& tools);

}  // namespace krondell
