// The board's chain file: where the records and the sysop's log live.
#pragma once

#include <string>
#include <string_view>

#include "run_stop.h"

namespace krondell {

class dos_system;

struct chain_values {
  std::string base_dir;        // line 17, upper-cased, ending in a separator
  std::string base_written;    // line 17 as it stands
  std::string sysop_log_name;  // line 19
  std::string sysop_log_path;  // the base folder upper-cased, then the name as written (read_chain_file)
};

/// The values of a chain file's text (text mode, newlines as '\n'); stops
/// with "Error reading <path>" when line 17 or 19 is missing or empty.
step_result<chain_values> parse_chain_text(std::string_view text, std::string_view path);

/// Reads the chain file at a DOS path. A base folder that is no DOS path of
/// a folder but a host path on a mapped drive (WWIV 5 writes host paths) is
/// taken as that drive's DOS path. The sysop's log path is taken under the
/// base folder's DOS names when the long form does not fit.
step_result<chain_values> read_chain_file(dos_system& dos, std::string_view path);
/// The CHAIN.TXT of a folder: "Error finding" its path when it is not
/// there, as every mode of the run says it.
step_result<chain_values> read_chain_in(dos_system& dos, std::string_view folder);

}  // namespace krondell
