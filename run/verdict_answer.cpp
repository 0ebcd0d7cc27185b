/*
 * Turns the outcome of a check into the answer a board gets, and carries that answer as text from
 * the check's process to the guard's. answer_for picks the status and the lines.
 * format_verdict_answer writes them in the check's process, and parse_verdict_answer reads them
 * back in the guard's, where guarded_answer also wants the status to equal the one the check
 * exited with. Writer and reader must change together, since the reader refuses a text with a line
 * it does not know. Nothing here keeps state between calls.
 */
#include "verdict_answer.h"

#include <algorithm>

#include "check_record.h"

namespace krondell {
namespace {

// The reader compares this line whole, number included, so a text that starts with any other is no
// answer.
constexpr std::string_view header = "KRONDELL-VERDICT 1";
constexpr std::string_view chain_step = " > ";

// A finding's chain with the upload's own name (its first step) in the
// form the board gave it.
std::string with_shown_upload(std::string_view chain, std::string_view shown) {
  // With "/up/a.zip" shown, "A.ZIP > B.EXE" becomes "/up/a.zip > B.EXE"; a chain without a step
  // becomes the shown name alone.
  const std::size_t step = chain.find(chain_step);
  return std::string(shown) + (step == std::string_view::npos ? std::string() : std::string(chain.substr(step)));
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : std::string(separator)) + part;
  return text;
}

// What only casts doubt: the names, once each.
std::vector<std::string> doubts_of(const std::vector<finding>& findings) {
  std::vector<std::string> names;
  for (const finding& found : findings)
    if (reads_as_doubt(found) && std::find(names.begin(), names.end(), found.name) == names.end())
      names.push_back(found.name);
  return names;
}

// Why an upload that could not be unpacked has no verdict.
std::string unpack_reason(const check_outcome& outcome) {
  // The most telling reason comes first: names from the findings win over the two flags, and the
  // last line serves when none of them applies.
  const std::vector<std::string> doubts = doubts_of(outcome.findings);
  if (!doubts.empty()) return "not unpacked: " + joined(doubts, "; ");
  if (outcome.no_unpacker) return "of an archive kind nothing here unpacks";
  if (outcome.evidence_lost) return "what could not be unpacked could not be put on record for the scanner";
  return "it could not be unpacked";
}

std::string scan_reason(const check_outcome& outcome) {
  std::string reason = "the scan could not be done (scanner status " + std::to_string(outcome.scan_status) + ")";
  if (!outcome.scan_failure.empty()) reason += ": " + outcome.scan_failure;
  return reason;
}

// One line a signature, where it sat deepest; nothing when every finding
// only casts doubt.
std::vector<std::string> found_lines(const check_outcome& outcome, std::string_view shown) {
  std::vector<std::string> lines;
  for (const shown_finding& found : findings_to_show(outcome.findings)) {
    if (reads_as_doubt(found.found)) continue;
    // Duplicates are looked for in the finished line, after the first step was replaced, so chains
    // that differ only in that step give one line.
    const std::string line = with_shown_upload(found.found.chain, shown) + ": " + found.found.name + " FOUND";
    if (std::find(lines.begin(), lines.end(), line) == lines.end()) lines.push_back(line);
  }
  return lines;
}

verdict_answer unchecked(std::string_view shown, const std::string& reason) {
  return unchecked_answer(std::string(shown) + ": " + reason);
}

std::string printable(std::string_view text) {
  std::string line(text);
  // The cast keeps bytes from 0x80 up, as in UTF-8 names: where char is signed they would be
  // negative and turn into '?'. A line feed left in a name would split its line and make the
  // reader refuse the answer.
  for (char& ch : line)
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) ch = '?';
  return line;
}

// The rest of a line after `key` and a space, when the line starts so.
std::optional<std::string_view> after_key(std::string_view line, std::string_view key) {
  // The size test comes first so that the byte after the key exists. "out " with nothing after it
  // still counts, so an empty line survives the trip.
  if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != ' ') return std::nullopt;
  return line.substr(key.size() + 1);
}

}  // namespace

verdict_answer unchecked_answer(std::string_view why) {
  verdict_answer answer;
  answer.err.push_back("krondell: " + std::string(why));
  return answer;
}

verdict_answer answer_for(const check_outcome& outcome, std::string_view shown) {
  switch (outcome.verdict()) {
    case check_verdict::changed: return unchecked(shown, "it changed while it was checked");
    case check_verdict::unable_to_decompress:
      if (outcome.scan_went_ahead && !is_verdict(outcome.scan_status))
        return unchecked(shown, unpack_reason(outcome) + ", and " + scan_reason(outcome));
      return unchecked(shown, unpack_reason(outcome));
    case check_verdict::could_not_scan: return unchecked(shown, scan_reason(outcome));
    case check_verdict::clean: return verdict_answer{verdict_clean, {std::string(shown) + ": OK"}, {}};
    case check_verdict::possible_virus: break;
  }
  // The scanner's word stands when its report names nothing.
  if (outcome.findings.empty())
    return verdict_answer{verdict_infected,
                          {},
                          {"krondell: " + std::string(shown) + ": the scanner found what its report does not name"}};
  std::vector<std::string> lines = found_lines(outcome, shown);
  // Doubts alone give status 2, not 1, so check_for_verdict keeps no copy of such a file.
  if (lines.empty()) return unchecked(shown, "not checked: " + joined(doubts_of(outcome.findings), "; "));
  return verdict_answer{verdict_infected, std::move(lines), {}};
}

std::string format_verdict_answer(const verdict_answer& answer) {
  std::string text = std::string(header) + "\nstatus " + std::to_string(answer.status) + "\n";
  for (const std::string& line : answer.out) text += "out " + printable(line) + "\n";
  for (const std::string& line : answer.err) text += "err " + printable(line) + "\n";
  return text + "end\n";
}

std::optional<verdict_answer> parse_verdict_answer(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) return std::nullopt;  // cut short
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  // The count is tested first, as front() and back() need a line; three are the header, the status
  // and the end.
  if (lines.size() < 3 || lines.front() != header || lines.back() != "end") return std::nullopt;
  const std::optional<std::string_view> status = after_key(lines[1], "status");
  // Just one digit from 0 to 2 passes, so "status 10" is refused and the subtraction below gives
  // 0, 1 or 2.
  if (!status || status->size() != 1 || (*status)[0] < '0' || (*status)[0] > '2') return std::nullopt;
  verdict_answer answer;
  answer.status = (*status)[0] - '0';
  // Starts after the status and stops before the end line. The views are copied into strings here,
  // so the answer may outlive the text.
  for (std::size_t i = 2; i + 1 < lines.size(); ++i) {
    if (const auto out = after_key(lines[i], "out")) {
      answer.out.emplace_back(*out);
    } else if (const auto err = after_key(lines[i], "err")) {
      answer.err.emplace_back(*err);
    } else {
      return std::nullopt;
    }
  }
  return answer;
}

}  // namespace krondell
