// What `krondell --verdict` answers a board: an exit status a board's
// tester or scanner entry reads, ClamAV's lines on standard output, and why
// in words on standard error when there is no verdict. The check works in
// a process of its own and hands its answer to the guard that waits for it
// in a file of the private folder; this header owns that file's layout.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check_outcome.h"

namespace krondell {

/// The statuses, as ClamAV's clamscan gives them.
constexpr int verdict_clean = 0;
constexpr int verdict_infected = 1;
constexpr int verdict_unchecked = 2;  // anything else: never read as clean

struct verdict_answer {
  int status = verdict_unchecked;
  std::vector<std::string> out;  // standard output, a line each
  std::vector<std::string> err;  // standard error, a line each
  bool operator==(const verdict_answer&) const = default;
};

/// The answer for a check's outcome, naming the file as `shown` (as the
/// board gave it): "PATH: OK" when clean; one "PATH > MEMBER: NAME FOUND"
/// line for each signature found, where it sat deepest, when infected (a
/// scan that found something its report does not name is infected too);
/// otherwise status 2 and a line on standard error saying why (not
/// unpacked, the scan not done, only ClamAV's alerts for encrypted content
/// or a limit, or the file changed while it was checked).
verdict_answer answer_for(const check_outcome& outcome, std::string_view shown);

/// Status 2 with one line on standard error: "krondell: " and `why`.
verdict_answer unchecked_answer(std::string_view why);

/// The file's text: a first line, the status, the lines, and an end line,
/// so that one cut short by a crash is never read as an answer. Control
/// bytes in a line are written as '?'.
std::string format_verdict_answer(const verdict_answer& answer);
/// The answer a file's text holds; nothing when it is not one whole.
std::optional<verdict_answer> parse_verdict_answer(std::string_view text);

}  // namespace krondell
