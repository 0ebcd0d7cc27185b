// The verdict mode: one file checked for a board that asks and acts on the
// answer itself (Synchronet's testers, ENiGMA's command scanners), with the
// exit status ClamAV's clamscan gives.
//
// `krondell --verdict [--copy-infected FOLDER] FILE [CHAIN-FOLDER]` is the
// guard: it makes a private folder under TMPDIR, runs the check as a
// process of its own (`krondell --verdict-check FOLDER ...`, the same
// words after it), waits for it, prints the answer the check left in the
// folder and removes the folder. A check that crashes, is killed or hangs
// up before it answers is said so with status 2: a board that reads a
// death by a signal as a pass never sees one.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "verdict_answer.h"

namespace krondell {

class dos_system;
class tool_runner;
struct guarded_end;

/// The mode words.
constexpr const char* verdict_word = "--verdict";
constexpr const char* verdict_check_word = "--verdict-check";

/// What a verdict is asked.
struct verdict_request {
  std::string file;          // as the board gave it
  std::string chain_folder;  // where a board's records are named; empty: none are written
  std::string copy_to;       // --copy-infected: a host folder for a copy of an infected file; empty: none
  bool operator==(const verdict_request&) const = default;
};

/// The request in the words after the mode word; nothing, and `why`, when
/// they are not one.
std::optional<verdict_request> parse_verdict_request(const std::vector<std::string>& words, std::string& why);

/// The guard's whole work, given the program's arguments ("--verdict"
/// second): the answer to print and the status to exit with.
verdict_answer run_verdict(const std::vector<std::string>& arguments);

/// The answer a guard gives for how its check ended and the text it left
/// (empty when none): the check's own when it exited with the status its
/// answer holds, else status 2 and why, with the last lines the check
/// wrote (`last_words`).
verdict_answer guarded_answer(const guarded_end& end, const std::string& answer_text, const std::string& file,
                              const std::vector<std::string>& last_words);

/// The check's whole work (`--verdict-check FOLDER` second and third): the
/// file checked as a run checks an upload, in FOLDER's scratch folder, with
/// its report there; the board's records written when a chain folder is
/// given; the answer left in FOLDER. Its exit status.
int run_verdict_check(dos_system& dos, tool_runner& tools, const std::vector<std::string>& arguments);

/// The drive map the check works with: `drives` with a free letter (from Z
/// down) mapped to each host folder of `folders` that no mapped drive
/// holds, so that the private folder and the board's file have DOS paths
/// whatever KRONDELL_DRIVES says.
std::array<std::string, 26> with_drives_for(std::array<std::string, 26> drives,
                                            const std::vector<std::string>& folders);

/// The host folders a check needs on a drive, from its arguments.
std::vector<std::string> verdict_check_folders(const std::vector<std::string>& arguments);

}  // namespace krondell
