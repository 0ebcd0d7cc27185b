#include "check_report.h"

#include <cstdio>
#include <cstdlib>

#include "chain_file.h"
#include "check_record.h"
#include "dos_probes.h"
#include "text_file.h"

namespace krondell {
namespace {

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

// An upload is shown as its record names it when that is a DOS path with
// its drive; any other form (a folder DIRS.TXT names by its host path was
// once recorded as "/SRV/UP\GAME.ZIP", both separators and no drive) as the
// host names the file, when the record knows that.
bool dos_path_with_drive(std::string_view path) {
  return path.size() >= 3 && path[1] == ':' && path[2] == '\\' && path.find('/') == std::string_view::npos;
}

const std::string& shown_upload(const check_record& record) {
  return dos_path_with_drive(record.upload) || record.host_path.empty() ? record.upload : record.host_path;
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
    const std::optional<check_record> record = parse_check_record(lines[i]);
    if (!record) {
      ++unreadable;
      continue;
    }
    ++verdicts[record->verdict];
    std::snprintf(row, sizeof row, "%-20s  %-13s  ", record->time.c_str(), record->verdict.c_str());
    table += row + shown_upload(*record) + "\n";
    for (const shown_finding& shown : findings_to_show(record->findings)) findings.push_back(finding_text(shown));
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
