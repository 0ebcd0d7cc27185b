#include "sfx_signature.h"

#include <array>
#include <cstring>

#include "dos_probes.h"
#include "text_file.h"

namespace krondell {

std::string sfx_signature() {
  // Built from its character codes, so the text never stands in the
  // program as one piece (a scan of this program must not find it).
  static constexpr std::array<int, 20> codes = {83, 101, 108, 102, 45, 69, 120, 116, 114, 97,
                                                99, 116, 32, 85, 116, 105, 108, 105, 116, 121};
  std::string signature;
  for (const int code : codes) signature.push_back(static_cast<char>(code));
  return signature;
}

bool find_sfx_signature(dos_system& dos, std::string_view path, std::string_view signature) {
  auto file = text_file::open(dos, path, "rb");
  if (!file) return false;
  // The window is read as a C string: a zero byte ends what it holds.
  char sfx_window[25] = {};
  for (int i = 0; i < 24; ++i) {
    const int ch = file->read_char();
    if (ch < 0) break;
    sfx_window[i] = static_cast<char>(ch);
  }
  bool found = false;
  for (;;) {
    sfx_window[24] = '\0';
    if (contains(std::string_view(sfx_window, std::strlen(sfx_window)), signature)) {
      found = true;
      break;
    }
    std::memmove(sfx_window, sfx_window + 1, 24);
    const int ch = file->read_char();
    if (ch < 0) break;
    sfx_window[23] = static_cast<char>(ch);
  }
  file->close();
  return found;
}

}  // namespace krondell
