// The command line of krondell-upload, the hook board software runs after
// each upload: HOME SCRATCH CHAINFILE [UPLOAD-FOLDER FILENAME...].
#pragma once

#include <optional>
#include <string>
#include <string_view>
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

/// Reads the whole command line as the board started the program with it
/// (the program's name first), so the name keeps every space it has: the
/// C runtime's words would lose a run of spaces ("two  spaces.zip") and
/// name another upload. HOME, SCRATCH and CHAINFILE are words, as the C
/// runtime splits them; the rest of the line, taken as it is, is the
/// folder and the name. Each may be quoted ("%2" "%3"): the folder up to
/// its closing quote (no Windows path holds a quote, so the \" that ends a
/// quoted folder is its backslash and its quote), the name up to its own
/// closing quote or the end of the line. Unquoted, the folder is one word
/// and the name is everything after the spaces that follow it, to the end
/// of the line less the spaces there. nullopt, with the reason in `error`,
/// for a wrong command line.
std::optional<upload_arguments> read_upload_command_line(std::string_view line, std::string& error);

}  // namespace krondell
