// The two kinds of board krondell serves, as their files look on the host:
// WWIV 5's and a DOS board's (tests/support/board_forms.sh for the shell
// tests). The checks that matter run under both.
#pragma once

#include <string>
#include <string_view>

namespace krondell::test {

enum class board_form {
  // WWIV 5 on Linux: chain.txt in the node's temp folder, 37 lines ending
  // in LF but line 20 (CR LF), line 17 the gfiles folder as a host path
  // without a trailing separator, line 19 inst-001.log; uploads named in
  // lower case.
  wwiv5,
  // A DOS board: CHAIN.TXT of 37 CR LF lines, line 17 a DOS path ending in
  // a backslash, line 19 SYSOP.LOG; uploads named in upper case.
  dos,
};

/// "wwiv5" or "dos", for test names.
std::string_view form_name(board_form form);

/// Line 19 as the form writes it: the sysop's log, a file in gfiles.
std::string_view sysop_log_name(board_form form);

/// An upload's file name as the form keeps it on disk.
std::string upload_file_name(board_form form, std::string_view dos_name);

/// The chain file as the form's board writes it: line 17 `gfiles`, line 18
/// `data`, line 19 the form's log; the other lines what the board says of
/// its caller and the session (line 4, the call sign, empty).
std::string chain_text(board_form form, std::string_view gfiles, std::string_view data);

}  // namespace krondell::test
