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
  if (words.size() < 4) return arguments;
  // "%2" ends in a backslash, and the C runtime reads its \" as a quote
  // inside the word: folder and name arrive as one word, the folder's last
  // backslash gone and a quote after it. No Windows path holds a quote.
  std::vector<std::string> rest(words.begin() + 3, words.end());
  if (const std::size_t quote = rest.front().find('"'); quote != std::string::npos) {
    std::string name = rest.front().substr(quote + 1);
    name.erase(0, name.find_first_not_of(" \t"));
    rest.front().resize(quote);
    if (!name.empty()) rest.insert(rest.begin() + 1, name);
  }
  if (rest.size() >= 2) {
    arguments.folder = rest[0];
    for (std::size_t i = 1; i < rest.size(); ++i) arguments.name += (i > 1 ? " " : "") + rest[i];
  }
  return arguments;
}

}  // namespace krondell
