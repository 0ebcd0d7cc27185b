/*
 * Turns the text of a scanner's report into findings and engine facts, writes a check as one line
 * of JSON, and reads such lines back. The report parsers work line by line and pick lines by their
 * opening words; findings_to_show then folds repeated signatures for display. format_check_record
 * and the readers must change together: parse_check_record goes through a small JSON parser and
 * does not mind the order of fields, while last_record_of searches the raw text and depends on the
 * exact order and spacing written. No state is shared between calls.
 */
#include "check_record.h"
#include <optional>
#include <cstdlib>
#include <variant>
#include <map>

#include <set>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "console.h"

namespace krondell {
namespace {

// The lines are views into the caller's text and last only as long as it does. A closing newline
// adds no empty line, so "a\r\nb\n" gives "a" and "b", but blank lines in between are kept as
// empty views.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// "KEY rest: name" split at the last ": " (a chain's names may hold one).
bool split_finding(std::string_view line, std::string_view key, finding& out) {
  if (line.substr(0, key.size()) != key) return false;
  const std::string_view rest = line.substr(key.size());
  const std::size_t colon = rest.rfind(": ");
  if (colon == std::string_view::npos) return false;
  // out is written only after both tests have passed, so a failed try leaves it untouched for the
  // next key.
  out.chain = std::string(rest.substr(0, colon));
  out.name = std::string(rest.substr(colon + 2));
  return true;
}

// A chain names the upload's file name and the members as stored, no
// folder: the scanner's own lines name the scratch path.
bool is_chain(const finding& f) {
  // The second test lets through an upload named alone: "GAME.ZIP" has no step but no folder
  // either. A member stored with a slash in its name still passes by the first test.
  return f.chain.find(" > ") != std::string::npos || f.chain.find_first_of("\\/") == std::string::npos;
}

void append_utf8(std::string& out, std::string_view text) {
  // A text that is valid UTF-8 stays as it is; any other is code page 437.
  if (is_valid_utf8(text)) {
    out += text;
    return;
  }
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    // Control characters pass through unchanged here; json_string escapes them afterwards.
    if (byte < 0x80) {
      out += ch;
    } else {
      out += cp437_to_utf8(byte);
    }
  }
}

std::string json_number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

}  // namespace

std::vector<finding> parse_findings(std::string_view report) {
  std::vector<finding> chains;
  std::vector<finding> plain;
  for (const std::string_view line : lines_of(report)) {
    // "INCOMPLETE UNPACK " has to be tried before "INCOMPLETE ", which also begins such a line and
    // would file it among the chains with "UNPACK" as part of its chain.
    finding f;
    if (split_finding(line, "FOUND ", f)) {
      (is_chain(f) ? chains : plain).push_back(f);
    } else if (split_finding(line, "INCOMPLETE UNPACK ", f)) {
      f.evidence = true;
      plain.push_back(f);
    } else if (split_finding(line, "INCOMPLETE ", f)) {
      f.evidence = true;
      chains.push_back(f);
    }
  }
  // One list or the other is returned, not a mix, so a file the report names in both forms is not
  // listed twice.
  return chains.empty() ? plain : chains;
}

namespace {

constexpr std::string_view chain_step = " > ";

// Each container above a finding, by the signature found in what it holds.
std::set<std::pair<std::string_view, std::string_view>> containers_of(const std::vector<finding>& findings) {
  // The pairs are views into the findings' own strings, so the set holds only while that vector is
  // alive and unchanged.
  std::set<std::pair<std::string_view, std::string_view>> above;
  for (const finding& f : findings) {
    if (f.evidence) continue;
    const std::string_view chain = f.chain;
    // Each step found yields the part before it: "GAME.ZIP > INNER.ARC > DEEP.COM" adds "GAME.ZIP"
    // and "GAME.ZIP > INNER.ARC", but not the whole chain, so a finding does not count as its own
    // container.
    for (std::size_t at = chain.find(chain_step); at != std::string_view::npos; at = chain.find(chain_step, at + 1))
      above.emplace(f.name, chain.substr(0, at));
  }
  return above;
}

}  // namespace

// Works in two passes. With one signature found in "GAME.ZIP" and in "GAME.ZIP > A.COM", the first
// pass drops the former and remembers its signature, and the second marks the line for A.COM.
std::vector<shown_finding> findings_to_show(const std::vector<finding>& findings) {
  const auto above = containers_of(findings);
  std::set<std::string_view> in_upload;  // signatures folded from the upload itself
  std::vector<shown_finding> shown;
  for (const finding& f : findings) {
    if (!f.evidence && above.count({f.name, f.chain}) > 0) {
      // A chain without a step is the upload itself. A container folded from further down leaves
      // no mark.
      if (f.chain.find(chain_step) == std::string::npos) in_upload.insert(f.name);
      continue;
    }
    shown.push_back({f, false});
  }
  // The erase succeeds once per signature, so of several files with the same one only the first
  // shown carries the note.
  for (shown_finding& s : shown)
    if (!s.found.evidence && in_upload.erase(s.found.name) > 0) s.also_in_upload = true;
  return shown;
}

std::string finding_text(const shown_finding& shown) {
  return shown.found.chain + (shown.found.evidence ? ": not unpacked, " : ": ") + shown.found.name +
         (shown.also_in_upload ? " (also found in the upload as a whole)" : "");
}

engine_facts parse_engine(std::string_view report) {
  // "Engine: libclamav 1.4.6, 8712345 signatures from /var/lib/clamav",
  // "Engine: clamd ..., ..." as the scanner's report names what scanned.
  engine_facts facts;
  constexpr std::string_view key = "Engine: ";
  for (const std::string_view line : lines_of(report)) {
    // The colon belongs to the key, which keeps "Engine failure: " and "Engine warning: " lines
    // out. If several lines match, the last one's name stands.
    if (line.substr(0, key.size()) != key) continue;
    const std::string_view rest = line.substr(key.size());
    const std::size_t comma = rest.find(", ");
    facts.engine = std::string(rest.substr(0, comma));
    if (comma == std::string_view::npos) continue;
    unsigned long long count = 0;
    // The rest is copied to a string first because sscanf needs a terminated text and a view has
    // none.
    if (std::sscanf(std::string(rest.substr(comma + 2)).c_str(), "%llu signatures", &count) == 1) facts.signatures = count;
  }
  return facts;
}

namespace {

// The words of the report's last line that starts with `key`: at most 200
// characters, control bytes as '?'.
std::string last_line_after(std::string_view report, std::string_view key) {
  constexpr std::size_t longest = 200;
  std::string reason;
  for (const std::string_view line : lines_of(report)) {
    if (line.substr(0, key.size()) != key) continue;
    // The match above guarantees that the line is at least as long as the key, so substr cannot
    // throw. Each later match replaces the earlier reason.
    reason = std::string(line.substr(key.size(), longest));
    for (char& ch : reason)
      if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) ch = '?';
  }
  return reason;
}

}  // namespace

std::string parse_engine_failure(std::string_view report) { return last_line_after(report, "Engine failure: "); }

std::string parse_engine_warning(std::string_view report) { return last_line_after(report, "Engine warning: "); }

bool reads_as_doubt(const finding& found) {
  // rfind with position 0 tests for a prefix only. The limits prefix has no closing dot, so the
  // bare name matches as well as one with a suffix.
  const std::string_view name = found.name;
  return found.evidence || name.rfind("Heuristics.Encrypted.", 0) == 0 ||
         name.rfind("Heuristics.Limits.Exceeded", 0) == 0;
}

std::string record_verdict(const check_outcome& outcome, const std::vector<finding>& findings) {
  switch (outcome.verdict()) {
    case check_verdict::clean: return "clean";
    case check_verdict::could_not_scan: return "scan-failed";
    case check_verdict::unable_to_decompress: return "unpack-failed";
    case check_verdict::changed: return "changed";
    case check_verdict::possible_virus: break;
  }
  // all_of is true for an empty list, hence the first test: a scanner that reported a find but
  // named nothing is recorded as "virus", in line with check_outcome::virus_found.
  const bool only_evidence =
      !findings.empty() && std::all_of(findings.begin(), findings.end(), [](const finding& f) { return f.evidence; });
  return only_evidence ? "incomplete" : "virus";
}

std::string json_string(std::string_view text) {
  // Conversion comes before escaping, so the loop sees valid UTF-8. Bytes of 0x80 and above are
  // copied untouched, which keeps multi-byte characters whole.
  std::string utf8;
  append_utf8(utf8, text);
  std::string out = "\"";
  for (const char ch : utf8) {
    const auto byte = static_cast<unsigned char>(ch);
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (byte < 0x20 || byte == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

std::string format_check_record(const check_record& record) {
  // An empty text is written as null, and json_value::text gives an empty string for null, so the
  // value survives being read back.
  const auto text_or_null = [](const std::string& text) { return text.empty() ? std::string("null") : json_string(text); };
  // last_record_of matches host_path directly followed by size, with no spaces, and looks for
  // sha256 and verdict after them. Moving these fields or putting another between the first two
  // breaks that search.
  std::string line = "{\"time\":" + json_string(record.time);
  line += ",\"upload\":" + json_string(record.upload);
  line += ",\"host_path\":" + text_or_null(record.host_path);
  line += ",\"size\":" + std::to_string(record.size);
  line += ",\"sha256\":" + text_or_null(record.sha256);
  line += ",\"verdict\":" + json_string(record.verdict);
  line += ",\"engine\":" + (record.engine.engine ? json_string(*record.engine.engine) : std::string("null"));
  line += ",\"signatures\":" +
          (record.engine.signatures ? std::to_string(*record.engine.signatures) : std::string("null"));
  line += ",\"findings\":[";
  for (std::size_t i = 0; i < record.findings.size(); ++i) {
    const finding& f = record.findings[i];
    if (i > 0) line += ",";
    line += "{\"chain\":" + json_string(f.chain) + ",\"name\":" + json_string(f.name) +
            ",\"evidence\":" + (f.evidence ? "true" : "false") + "}";
  }
  line += "],\"unpacked\":" + std::to_string(record.unpacked);
  line += ",\"quarantine\":" + text_or_null(record.quarantine);
  line += ",\"not_moved\":" + text_or_null(record.not_moved);
  line += ",\"seconds\":" + json_number(record.seconds);
  return line + "}\n";
}

namespace {

// What a record line holds, read back: JSON values as the record writes
// them (one object a line, no deeper than a few levels).
struct json_value {
  using object = std::map<std::string, json_value>;
  using array = std::vector<json_value>;
  std::variant<std::nullptr_t, bool, double, std::string, array, object> value;

  // Gives null for a value that is no object as well as for an absent name, so callers need not
  // check the type first. The pointer belongs to this value.
  const json_value* member(const std::string& name) const {
    const auto* members = std::get_if<object>(&value);
    if (members == nullptr) return nullptr;
    const auto found = members->find(name);
    return found == members->end() ? nullptr : &found->second;
  }
  std::string text() const {  // a string's text, a number's digits, else empty
    if (const auto* text = std::get_if<std::string>(&value)) return *text;
    if (const auto* number = std::get_if<double>(&value)) {
      char digits[32];
      std::snprintf(digits, sizeof digits, "%.17g", *number);
      return digits;
    }
    return {};
  }
};

// Bounds the recursion of parse, so deeply nested input is refused instead of using up the stack.
// The document itself is at depth 0; a value at depth 16 is read, one at 17 is not.
constexpr std::size_t max_depth = 16;

class json_reader {
public:
  explicit json_reader(std::string_view text) : text_(text) {}

  std::optional<json_value> document() {
    auto value = parse(0);
    skip_space();
    // Only white space may follow the value; a line with anything more after its closing brace is
    // refused whole.
    if (!value || at_ != text_.size()) return std::nullopt;
    return value;
  }

private:
  void skip_space() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\r' || text_[at_] == '\n'))
      ++at_;
  }
  // Leading white space is consumed even when the character does not match, which does no harm
  // because white space between tokens has no meaning.
  bool take(char ch) {
    skip_space();
    if (at_ < text_.size() && text_[at_] == ch) {
      ++at_;
      return true;
    }
    return false;
  }
  // Does not look at what follows the word. In "truex" the x is left over and makes the enclosing
  // list, object or document fail.
  bool take_word(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  std::optional<json_value> parse(std::size_t depth) {
    if (depth > max_depth) return std::nullopt;
    skip_space();
    if (at_ >= text_.size()) return std::nullopt;
    const char ch = text_[at_];
    if (ch == '{') return parse_object(depth);
    if (ch == '[') return parse_array(depth);
    if (ch == '"') {
      auto text = parse_string();
      if (!text) return std::nullopt;
      return json_value{std::move(*text)};
    }
    if (take_word("true")) return json_value{true};
    if (take_word("false")) return json_value{false};
    if (take_word("null")) return json_value{nullptr};
    // Anything not recognised so far ends here; a character that cannot be in a number consumes
    // nothing and fails the parse.
    return parse_number();
  }

  std::optional<json_value> parse_number() {
    const std::size_t start = at_;
    while (at_ < text_.size() && std::string_view("+-.0123456789eE").find(text_[at_]) != std::string_view::npos) ++at_;
    if (at_ == start) return std::nullopt;
    const std::string digits(text_.substr(start, at_ - start));
    char* end = nullptr;
    const double number = std::strtod(digits.c_str(), &end);
    // The scan above accepts any run of number characters, so strtod has to use all of them: "1-2"
    // stops after the 1 and is refused.
    if (end != digits.c_str() + digits.size()) return std::nullopt;
    return json_value{number};
  }

  std::optional<std::string> parse_string() {
    // The caller must have left at_ on the quote; it is skipped without a check.
    ++at_;  // the opening quote
    std::string out;
    while (at_ < text_.size()) {
      const char ch = text_[at_++];
      if (ch == '"') return out;
      if (ch != '\\') {
        out += ch;
        continue;
      }
      if (at_ >= text_.size()) return std::nullopt;
      const char escape = text_[at_++];
      switch (escape) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'u': {
          if (at_ + 4 > text_.size()) return std::nullopt;
          const unsigned code = static_cast<unsigned>(std::strtoul(std::string(text_.substr(at_, 4)).c_str(), nullptr, 16));
          at_ += 4;
          // The record escapes control characters only: one byte each.
          out += code < 0x80 ? static_cast<char>(code) : '?';
          break;
        }
        // Covers the quote, the backslash and the slash, which stand for themselves after a
        // backslash.
        default: out += escape; break;
      }
    }
    return std::nullopt;
  }

  std::optional<json_value> parse_array(std::size_t depth) {
    ++at_;
    json_value::array items;
    // The empty list is settled first because the loop requires an item at its start and after
    // each comma, so "[1,]" is refused.
    if (take(']')) return json_value{std::move(items)};
    do {
      auto item = parse(depth + 1);
      if (!item) return std::nullopt;
      items.push_back(std::move(*item));
    } while (take(','));
    if (!take(']')) return std::nullopt;
    return json_value{std::move(items)};
  }

  std::optional<json_value> parse_object(std::size_t depth) {
    ++at_;
    json_value::object members;
    if (take('}')) return json_value{std::move(members)};
    do {
      skip_space();
      // parse_string skips its first character unseen, so the quote is checked here.
      if (at_ >= text_.size() || text_[at_] != '"') return std::nullopt;
      auto name = parse_string();
      if (!name || !take(':')) return std::nullopt;
      auto item = parse(depth + 1);
      if (!item) return std::nullopt;
      // When a name comes twice, the later value replaces the earlier one.
      members[*name] = std::move(*item);
    } while (take(','));
    if (!take('}')) return std::nullopt;
    return json_value{std::move(members)};
  }

  // Not owned: the line must outlive the reader. Values parsed from it hold their own copies of
  // the text.
  std::string_view text_;
  std::size_t at_ = 0;
};

// An absent field, a null and a value that is neither text nor number all read as empty.
std::string field(const json_value& record, const std::string& name) {
  const json_value* value = record.member(name);
  return value == nullptr ? std::string() : value->text();
}

std::optional<std::uint64_t> whole_number(const json_value* value) {
  const auto* number = value != nullptr ? std::get_if<double>(&value->value) : nullptr;
  // The range is tested before the cast, since converting a negative or too large double is
  // undefined. The limit lies below 2^53, where a double still holds each whole number exactly;
  // 12.5 fails the last comparison.
  if (number == nullptr || *number < 0 || *number > 9.0e15 || *number != static_cast<double>(static_cast<std::uint64_t>(*number)))
    return std::nullopt;
  return static_cast<std::uint64_t>(*number);
}

// A record's findings, as the check found them.
std::vector<finding> findings_of(const json_value& record) {
  std::vector<finding> found;
  const json_value* list = record.member("findings");
  const auto* items = list != nullptr ? std::get_if<json_value::array>(&list->value) : nullptr;
  if (items == nullptr) return found;
  for (const json_value& item : *items) {
    const json_value* evidence = item.member("evidence");
    const bool* flag = evidence != nullptr ? std::get_if<bool>(&evidence->value) : nullptr;
    // A missing flag, or one that is not a boolean, counts as false, which makes the finding an
    // ordinary one.
    found.push_back({field(item, "chain"), field(item, "name"), flag != nullptr && *flag});
  }
  return found;
}

// The text of a string field ("key":"text") in a record's line, taken as
// format_check_record writes it: no quote is escaped in a digest or a
// verdict word.
std::optional<std::string_view> field_text(std::string_view line, std::string_view key) {
  // The opening quote of the value is part of the search, so a field holding null is not found.
  // Quotes inside texts are escaped, so a text that happens to contain this pattern cannot match
  // it.
  const std::string opening = ",\"" + std::string(key) + "\":\"";
  const std::size_t at = line.find(opening);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view rest = line.substr(at + opening.size());
  const std::size_t end = rest.find('"');
  if (end == std::string_view::npos) return std::nullopt;
  return rest.substr(0, end);
}

}  // namespace

std::optional<check_record> parse_check_record(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  const std::optional<json_value> json = json_reader(line).document();
  // A bare number or a list is valid JSON but no record.
  if (!json || std::get_if<json_value::object>(&json->value) == nullptr) return std::nullopt;
  check_record record;
  record.time = field(*json, "time");
  record.upload = field(*json, "upload");
  record.host_path = field(*json, "host_path");
  record.size = whole_number(json->member("size")).value_or(0);
  record.sha256 = field(*json, "sha256");
  record.verdict = field(*json, "verdict");
  // Only a string sets the engine, so null stays an unset optional and does not become an empty
  // name.
  if (const json_value* engine = json->member("engine"); engine != nullptr && std::get_if<std::string>(&engine->value))
    record.engine.engine = engine->text();
  record.engine.signatures = whole_number(json->member("signatures"));
  record.findings = findings_of(*json);
  record.unpacked = static_cast<std::size_t>(whole_number(json->member("unpacked")).value_or(0));
  record.quarantine = field(*json, "quarantine");
  record.not_moved = field(*json, "not_moved");
  if (const json_value* seconds = json->member("seconds"))
    if (const auto* number = std::get_if<double>(&seconds->value)) record.seconds = *number;
  return record;
}

std::optional<recorded_check> last_record_of(std::string_view records, std::string_view host_path) {
  // The fields in format_check_record's order: host_path, size, sha256, verdict.
  const std::string key = ",\"host_path\":" + json_string(host_path) + ",\"size\":";
  // Records are appended, so the last match is the newest. The text is searched without parsing
  // each line, and json_string gives the path the same form it had when written.
  const std::size_t found = records.rfind(key);
  if (found == std::string_view::npos) return std::nullopt;
  // The last line may lack its newline; find then gives npos and min falls back to the end of the
  // text.
  const std::size_t line_end = std::min(records.find('\n', found), records.size());
  // Cutting at the line's end keeps a missing field from being taken from the next record. The key
  // holds no raw newline, so the length cannot go below zero.
  const std::string_view rest = records.substr(found + key.size(), line_end - found - key.size());
  const std::optional<std::string_view> digest = field_text(rest, "sha256");
  const std::optional<std::string_view> verdict = field_text(rest, "verdict");
  // A SHA-256 digest is 64 hex digits. If the newest record has none, the answer is nothing; older
  // records are not tried.
  if (!digest || digest->size() != 64 || !verdict) return std::nullopt;
  return recorded_check{std::string(*digest), std::string(*verdict)};
}

std::string record_time_now() {
  using namespace std::chrono;
  // Rounds down to whole seconds, then to the day; the difference is the time since midnight UTC.
  // For example, 17,400 seconds past midnight is written as 04:50:00.
  const auto now = floor<seconds>(system_clock::now());
  const auto day = floor<days>(now);
  const year_month_day date{day};
  const hh_mm_ss time{now - day};
  char text[32];
  // The casts give each argument the exact type its format asks for, as the chrono count types
  // differ between libraries.
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02ld:%02ld:%02lldZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<long>(time.hours().count()), static_cast<long>(time.minutes().count()),
                static_cast<long long>(time.seconds().count()));
  return text;
}

}  // namespace krondell
