// krondell --report: the last checks from SCANNED/KRONDELL.JSONL as a table,
// the verdicts counted, and the latest findings with where they sat.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "run_stop.h"

namespace krondell {

class dos_system;

/// The report of the last `count` records of a record file's text.
std::string format_check_report(std::string_view records, std::size_t count);

/// Reads the chain file in `chain_folder`, then the record under its gfiles
/// folder, and gives the report (or the stop that says why not).
step_result<std::string> check_report(dos_system& dos, const std::string& chain_folder, std::size_t count);

}  // namespace krondell
