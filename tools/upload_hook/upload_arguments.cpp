#include "upload_arguments.h"

namespace krondell {

std::optional<upload_arguments> read_upload_arguments(const std::vector<std::string>& words, std::string& error) {
  if (words.size() < 3) {
    error = "usage: krondell-upload HOME SCRATCH CHAINFILE [UPLOAD-FOLDER FILENAME]";
    return std::nullopt;
  }
  const char* const roles[] = {"HOME (the folder of DIRS.TXT)", "SCRATCH (the empty folder for unpacking)",
                               "CHAINFILE (the node's chain.txt)"};
  for (std::size_t i = 0; i < 3; ++i) {
    if (words[i].empty()) {
      error = std::string(roles[i]) + " is empty";
      return std::nullopt;
    }
  }
  upload_arguments arguments{words[0], words[1], words[2], {}, {}};
  if (words.size() >= 5) {
    arguments.folder = words[3];
    for (std::size_t i = 4; i < words.size(); ++i) arguments.name += (i > 4 ? " " : "") + words[i];
  }
  return arguments;
}

}  // namespace krondell
