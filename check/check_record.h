// The machine-readable record of every check: SCANNED/KRONDELL.JSONL, one
// JSON object a line (UTF-8), appended whole once per check, never
// rewritten. Fields:
//   time        "2026-12-24T04:50:00Z", when the check ended
//   upload      its DOS path        host_path  its host path
//   size        bytes               sha256     of its bytes
//   verdict     "clean", "virus", "incomplete" (only evidence of what could
//               not be unpacked was found), "unpack-failed", "scan-failed"
//   engine      what scanned, as the report names it: "libclamav 1.4.6" (or null)
//   signatures  how many signatures it had (or null)
//   findings    [{"chain": "GAME.ZIP > INNER.ARC > DEEP.COM", "name":
//               "Eicar-Test-Signature", "evidence": false}, ...]
//   unpacked    how many files came out, quarantine  where it went (or null)
//   not_moved   why it was due for quarantine and stays (or null)
//   seconds     how long the check took
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check_outcome.h"

namespace krondell {

/// The findings a scan's report block names: the chain lines when the
/// report has them ("FOUND A > B: name", "INCOMPLETE A > B: reason"), else
/// its own lines ("FOUND path: name", "INCOMPLETE UNPACK path: ...").
std::vector<finding> parse_findings(std::string_view report);

/// Whether a finding says the scan could not look rather than what it
/// found: evidence of what could not be unpacked, or ClamAV's alert for
/// encrypted content or a limit it met (Heuristics.Encrypted.*,
/// Heuristics.Limits.Exceeded.*). A check that found only such is no
/// verdict on the upload's content.
bool reads_as_doubt(const finding& found);

/// A finding as the sysop reads it.
struct shown_finding {
  finding found;
  bool also_in_upload = false;  // the same signature was also found in the upload read whole
};
/// One line per infected file, where it sat deepest: the same signature
/// found in a container above it (the scanner reading an archive, or the
/// upload, whole) is folded into it, the upload itself said once. Evidence
/// of what was not unpacked stays one line each. In their order.
std::vector<shown_finding> findings_to_show(const std::vector<finding>& findings);
/// "chain: name", with " (also found in the upload as a whole)" when so.
std::string finding_text(const shown_finding& shown);

/// What the report says of the engine and its signatures, when it does.
struct engine_facts {
  std::optional<std::string> engine;
  std::optional<std::uint64_t> signatures;
};
engine_facts parse_engine(std::string_view report);

/// Why the engine stopped scanning, as a report's "Engine failure: " line
/// says ("clamd at 127.0.0.1:3310 did not answer in 10 s"); empty when no
/// line says so. At most 200 characters, control bytes as '?'.
std::string parse_engine_failure(std::string_view report);
/// What the sysop should know of the engine, as a report's "Engine
/// warning: " line says ("clamd does not alert on encrypted files: set
/// AlertEncrypted yes in its clamd.conf"); empty when no line says so.
/// Bounded as parse_engine_failure.
std::string parse_engine_warning(std::string_view report);

struct check_record {
  std::string time;
  std::string upload;
  std::string host_path;
  std::uint64_t size = 0;
  std::string sha256;
  std::string verdict;
  engine_facts engine;
  std::vector<finding> findings;
  std::size_t unpacked = 0;
  std::string quarantine;
  std::string not_moved;  // why an upload due for quarantine stays, when it does
  double seconds = 0;
};

/// The record's verdict word for an outcome and what its scan found.
std::string record_verdict(const check_outcome& outcome, const std::vector<finding>& findings);

/// A text as a JSON string: UTF-8 kept, other bytes read as code page 437,
/// control characters escaped.
std::string json_string(std::string_view text);

/// One line of KRONDELL.JSONL, ending in a newline.
std::string format_check_record(const check_record& record);
/// A line of the record read back (texts as the record holds them, in
/// UTF-8); nothing when it is no record line.
std::optional<check_record> parse_check_record(std::string_view line);

/// What the last record of an upload says of it.
struct recorded_check {
  std::string sha256;
  std::string verdict;
  bool operator==(const recorded_check&) const = default;
};
/// The last record in `records` (lines of KRONDELL.JSONL) whose host_path
/// is `host_path`; nothing when none is, or it names no digest.
std::optional<recorded_check> last_record_of(std::string_view records, std::string_view host_path);

/// The current time as the record writes it.
std::string record_time_now();

}  // namespace krondell
