// The command line of krondell-upload, the hook board software runs after
// each upload: HOME SCRATCH CHAINFILE [UPLOAD-FOLDER FILENAME...].
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace krondell {

struct upload_arguments {
  std::string home;     // where DIRS.TXT lives; krondell runs there
  std::string scratch;  // the empty folder for unpacking
  std::string chain;    // the node's chain.txt
  std::string folder;   // the upload's folder; empty when no upload is named
  std::string name;     // the upload's file name
};

/// Reads the words after the program's name. Quoted ("%1" "%2" "%3"), the
/// name is the fifth word; a fourth word holding a quote is the folder and
/// the start of the name, as the C runtime reads a quoted folder ending in
/// a backslash. Unquoted, the words after the folder, joined by single
/// spaces, are the name. nullopt, with the reason in `error`, for a wrong
/// command line.
std::optional<upload_arguments> read_upload_arguments(const std::vector<std::string>& words, std::string& error);

}  // namespace krondell
