#include "support/board_form.h"

#include <cstddef>

namespace krondell::test {

std::string_view form_name(board_form form) { return form == board_form::wwiv5 ? "wwiv5" : "dos"; }

std::string_view sysop_log_name(board_form form) { return form == board_form::wwiv5 ? "inst-001.log" : "SYSOP.LOG"; }

std::string upload_file_name(board_form form, std::string_view dos_name) {
  std::string name(dos_name);
  if (form == board_form::wwiv5)
    for (char& ch : name)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return name;
}

std::string chain_text(board_form form, std::string_view gfiles, std::string_view data) {
  // WWIV's writer, for a caller at the keyboard.
  const std::string_view lines[] = {
      // 1-11: user number, name, real name, call sign, age, gender, gold,
      // last on, screen width and lines, security level.
      "1", "SYSOP", "The Sysop", "", "30", "M", "      0.00", "05/01/24", "80", "25", "255",
      // 12-19: co-sysop, sysop, ANSI, remote, seconds left, gfiles, data, the log.
      "1", "1", "1", "0", "    3600.00", gfiles, data, sysop_log_name(form),
      // 20-32: speed ("KB": local), port, system, sysop, logon second,
      // seconds on, KB and files up, KB and files down, framing, port
      // speed, net number.
      "KB", "0", "Krondell Test BBS", "The Sysop", "43200", "65", "0", "0", "0", "0", "8N1", "38400", "1",
      // 33-37: three flags, AR, DAR.
      "N", "N", "N", "0", "0"};
  static_assert(sizeof lines / sizeof lines[0] == 37);
  std::string text;
  std::size_t line = 0;
  for (const std::string_view value : lines) {
    // WWIV 5 ends line 20 with the CR LF of its WriteLine, the others with
    // the LF of its formatted writes.
    ++line;
    text += value;
    text += form == board_form::dos || line == 20 ? "\r\n" : "\n";
  }
  return text;
}

}  // namespace krondell::test
