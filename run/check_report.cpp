#include "check_report.h"

#include <cstdio>
#include <cstdlib>

#include "chain_file.h"
#include "check_record.h"
#include "dos_probes.h"
#include "text_file.h"

namespace krondell {
namespace {

constexpr std::size_t max_depth = 16;

class json_reader {
public:
  explicit json_reader(std::string_view text) : text_(text) {}

  std::optional<json_value> document() {
    auto value = parse(0);
    skip_space();
    if (!value || at_ != text_.size()) return std::nullopt;
    return value;
  }

private:
  void skip_space() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\r' || text_[at_] == '\n'))
      ++at_;
  }
  bool take(char ch) {
    skip_space();
    if (at_ < text_.size() && text_[at_] == ch) {
      ++at_;
      return true;
    }
    return false;
  }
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
    return parse_number();
  }

  std::optional<json_value> parse_number() {
    const std::size_t start = at_;
    while (at_ < text_.size() && std::string_view("+-.0123456789eE").find(text_[at_]) != std::string_view::npos) ++at_;
    if (at_ == start) return std::nullopt;
    const std::string digits(text_.substr(start, at_ - start));
    char* end = nullptr;
    const double number = std::strtod(digits.c_str(), &end);
    if (end != digits.c_str() + digits.size()) return std::nullopt;
    return json_value{number};
  }

  std::optional<std::string> parse_string() {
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
        default: out += escape; break;
      }
    }
    return std::nullopt;
  }

  std::optional<json_value> parse_array(std::size_t depth) {
    ++at_;
    json_value::array items;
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
      if (at_ >= text_.size() || text_[at_] != '"') return std::nullopt;
      auto name = parse_string();
      if (!name || !take(':')) return std::nullopt;
      auto item = parse(depth + 1);
      if (!item) return std::nullopt;
      members[*name] = std::move(*item);
    } while (take(','));
    if (!take('}')) return std::nullopt;
    return json_value{std::move(members)};
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

std::vector<std::string_view> record_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    if (!line.empty()) lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string field(const json_value& record, const std::string& name) {
  const json_value* value = record.member(name);
  return value == nullptr ? std::string() : value->text();
}

}  // namespace

const json_value* json_value::member(const std::string& name) const {
  const auto* members = std::get_if<object>(&value);
  if (members == nullptr) return nullptr;
  const auto found = members->find(name);
  return found == members->end() ? nullptr : &found->second;
}

std::string json_value::text() const {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  if (const auto* number = std::get_if<double>(&value)) {
    char digits[32];
    std::snprintf(digits, sizeof digits, "%g", *number);
    return digits;
  }
  return {};
}

std::optional<json_value> parse_json(std::string_view text) { return json_reader(text).document(); }

namespace {

// A record's findings, as the check found them.
std::vector<finding> findings_of(const json_value& record) {
  std::vector<finding> found;
  const json_value* list = record.member("findings");
  const auto* items = list != nullptr ? std::get_if<json_value::array>(&list->value) : nullptr;
  if (items == nullptr) return found;
  for (const json_value& item : *items) {
    const json_value* evidence = item.member("evidence");
    const bool* flag = evidence != nullptr ? std::get_if<bool>(&evidence->value) : nullptr;
    found.push_back({field(item, "chain"), field(item, "name"), flag != nullptr && *flag});
  }
  return found;
}

}  // namespace

std::string format_check_report(std::string_view records, std::size_t count) {
  const std::vector<std::string_view> lines = record_lines(records);
  const std::size_t first = lines.size() > count ? lines.size() - count : 0;
  std::map<std::string, std::size_t> verdicts;
  std::vector<std::string> findings;
  std::string table;
  char row[256];
  std::snprintf(row, sizeof row, "%-20s  %-13s  %s\n", "time", "verdict", "upload");
  table += row;
  std::size_t unreadable = 0;
  for (std::size_t i = first; i < lines.size(); ++i) {
    const auto record = parse_json(lines[i]);
    if (!record) {
      ++unreadable;
      continue;
    }
    const std::string verdict = field(*record, "verdict");
    ++verdicts[verdict];
    std::snprintf(row, sizeof row, "%-20s  %-13s  ", field(*record, "time").c_str(), verdict.c_str());
    table += row + field(*record, "upload") + "\n";
    for (const shown_finding& shown : findings_to_show(findings_of(*record))) findings.push_back(finding_text(shown));
  }
  std::string report = table + "\n";
  std::string counts;
  for (const auto& [verdict, number] : verdicts) counts += (counts.empty() ? "" : ", ") + std::to_string(number) + " " + verdict;
  report += "checks: " + std::to_string(lines.size() - first - unreadable) + (counts.empty() ? "" : " (" + counts + ")") + "\n";
  if (unreadable > 0) report += "lines that are no record: " + std::to_string(unreadable) + "\n";
  if (!findings.empty()) {
    report += "latest findings:\n";
    const std::size_t shown = findings.size() > 10 ? findings.size() - 10 : 0;
    for (std::size_t i = shown; i < findings.size(); ++i) report += "  " + findings[i] + "\n";
  }
  return report;
}

step_result<std::string> check_report(dos_system& dos, const std::string& chain_folder, std::size_t count) {
  step_result<chain_values> values = read_chain_in(dos, chain_folder);
  if (!values.ok()) return values.stop();
  std::string path = values.value().base_dir;
  if (!append_fitting(dos, path, "SCANNED\\KRONDELL.JSONL")) return stop_for(stop_reason::path_too_long, path);
  auto file = text_file::open(dos, path, "rb");
  if (!file) return stop_for(stop_reason::not_found, path);
  std::string text;
  for (int ch; (ch = file->read_char()) >= 0;) text.push_back(static_cast<char>(ch));
  file->close();
  return format_check_report(text, count);
}

}  // namespace krondell
