#include "check_record.h"

#include <set>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "console.h"

namespace krondell {
namespace {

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
  out.chain = std::string(rest.substr(0, colon));
  out.name = std::string(rest.substr(colon + 2));
  return true;
}

// A chain names the upload's file name and the members as stored, no
// folder: the scanner's own lines name the scratch path.
bool is_chain(const finding& f) {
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
  return chains.empty() ? plain : chains;
}

namespace {

constexpr std::string_view chain_step = " > ";

// Each container above a finding, by the signature found in what it holds.
std::set<std::pair<std::string_view, std::string_view>> containers_of(const std::vector<finding>& findings) {
  std::set<std::pair<std::string_view, std::string_view>> above;
  for (const finding& f : findings) {
    if (f.evidence) continue;
    const std::string_view chain = f.chain;
    for (std::size_t at = chain.find(chain_step); at != std::string_view::npos; at = chain.find(chain_step, at + 1))
      above.emplace(f.name, chain.substr(0, at));
  }
  return above;
}

}  // namespace

std::vector<shown_finding> findings_to_show(const std::vector<finding>& findings) {
  const auto above = containers_of(findings);
  std::set<std::string_view> in_upload;  // signatures folded from the upload itself
  std::vector<shown_finding> shown;
  for (const finding& f : findings) {
    if (!f.evidence && above.count({f.name, f.chain}) > 0) {
      if (f.chain.find(chain_step) == std::string::npos) in_upload.insert(f.name);
      continue;
    }
    shown.push_back({f, false});
  }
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
    if (line.substr(0, key.size()) != key) continue;
    const std::string_view rest = line.substr(key.size());
    const std::size_t comma = rest.find(", ");
    facts.engine = std::string(rest.substr(0, comma));
    if (comma == std::string_view::npos) continue;
    unsigned long long count = 0;
    if (std::sscanf(std::string(rest.substr(comma + 2)).c_str(), "%llu signatures", &count) == 1) facts.signatures = count;
  }
  return facts;
}

std::string parse_engine_failure(std::string_view report) {
  constexpr std::string_view key = "Engine failure: ";
  constexpr std::size_t longest = 200;
  std::string reason;
  for (const std::string_view line : lines_of(report)) {
    if (line.substr(0, key.size()) != key) continue;
    reason = std::string(line.substr(key.size(), longest));
    for (char& ch : reason)
      if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) ch = '?';
  }
  return reason;
}

bool reads_as_doubt(const finding& found) {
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
  const bool only_evidence =
      !findings.empty() && std::all_of(findings.begin(), findings.end(), [](const finding& f) { return f.evidence; });
  return only_evidence ? "incomplete" : "virus";
}

std::string json_string(std::string_view text) {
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
  const auto text_or_null = [](const std::string& text) { return text.empty() ? std::string("null") : json_string(text); };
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

// The text of a string field ("key":"text") in a record's line, taken as
// format_check_record writes it: no quote is escaped in a digest or a
// verdict word.
std::optional<std::string_view> field_text(std::string_view line, std::string_view key) {
  const std::string opening = ",\"" + std::string(key) + "\":\"";
  const std::size_t at = line.find(opening);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view rest = line.substr(at + opening.size());
  const std::size_t end = rest.find('"');
  if (end == std::string_view::npos) return std::nullopt;
  return rest.substr(0, end);
}

}  // namespace

std::optional<recorded_check> last_record_of(std::string_view records, std::string_view host_path) {
  // The fields in format_check_record's order: host_path, size, sha256, verdict.
  const std::string key = ",\"host_path\":" + json_string(host_path) + ",\"size\":";
  const std::size_t found = records.rfind(key);
  if (found == std::string_view::npos) return std::nullopt;
  const std::size_t line_end = std::min(records.find('\n', found), records.size());
  const std::string_view rest = records.substr(found + key.size(), line_end - found - key.size());
  const std::optional<std::string_view> digest = field_text(rest, "sha256");
  const std::optional<std::string_view> verdict = field_text(rest, "verdict");
  if (!digest || digest->size() != 64 || !verdict) return std::nullopt;
  return recorded_check{std::string(*digest), std::string(*verdict)};
}

std::string record_time_now() {
  using namespace std::chrono;
  const auto now = floor<seconds>(system_clock::now());
  const auto day = floor<days>(now);
  const year_month_day date{day};
  const hh_mm_ss time{now - day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02ld:%02ld:%02lldZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<long>(time.hours().count()), static_cast<long>(time.minutes().count()),
                static_cast<long long>(time.seconds().count()));
  return text;
}

}  // namespace krondell
