#include "sysop_log.h"

#include <cstdio>

#include "check_record.h"
#include "console.h"
#include "dos_paths.h"
#include "dos_system.h"
#include "text_file.h"

namespace krondell {
namespace {

constexpr std::string_view rule = "[-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=]\n";

// One line an infected file, where it sat deepest: at most five, then how
// many more.
std::string finding_lines(const std::vector<finding>& findings) {
  constexpr std::size_t shown = 5;
  const std::vector<shown_finding> lines = findings_to_show(findings);
  std::string text;
  for (std::size_t i = 0; i < lines.size() && i < shown; ++i) text += "  - " + finding_text(lines[i]) + "\n";
  if (lines.size() > shown) text += "  and " + std::to_string(lines.size() - shown) + " more\n";
  return text;
}

// The first line, naming the upload.
std::string upload_line(const check_outcome& outcome) {
  const std::string& path = outcome.upload;
  switch (outcome.verdict()) {
    case check_verdict::unable_to_decompress: return " Krondelle was unable to decompress " + path + "\n";
    case check_verdict::changed:
      // What was scanned is not what the board holds now: no verdict.
      return "  Krondelle did not check " + path + ": it changed while it was checked\n";
    case check_verdict::could_not_scan:
      // A scan that did not happen is no check: never say "Scanned" for it.
      // When the scanner's engine said why (a clamd that did not answer),
      // the next line says it too.
      return "  Krondelle could not scan " + path + " (scanner status " + std::to_string(outcome.scan_status) + ")\n" +
             (outcome.scan_failure.empty() ? std::string() : "  " + outcome.scan_failure + "\n");
    case check_verdict::clean:
    case check_verdict::possible_virus: return "  Krondelle Scanned " + path + ",\n";
  }
  return {};
}

std::string verdict_lines(const check_outcome& outcome) {
  // A DOS path that shows an alias is also given as the host path, so the
  // sysop can find the file. Host paths are UTF-8 and the log is CP437:
  // each is written as a DOS viewer shows it, what CP437 lacks escaped.
  std::string lines = upload_line(outcome);
  if (!outcome.host_path.empty()) lines += "  Host path: " + utf8_to_cp437(outcome.host_path) + "\n";
  if (!outcome.missing_unpacker.empty() && outcome.verdict() != check_verdict::changed)
    lines += "  " + outcome.missing_unpacker + " was not found: checked again once it is there\n";
  std::string moved =
      outcome.quarantined_to.empty() ? std::string() : "  Moved to " + utf8_to_cp437(outcome.quarantined_to) + "\n";
  if (!outcome.not_moved.empty()) moved = "  NOT moved: " + outcome.not_moved + "\n";
  if (!outcome.copied_to.empty()) moved += "  Copied to " + outcome.copied_to + "\n";
  // What the scanner said of its engine (a clamd that passes encrypted
  // files) stands under whatever it found.
  const std::string warning = outcome.scan_warning.empty() ? std::string() : "  " + outcome.scan_warning + "\n";
  if (outcome.verdict() == check_verdict::clean) lines += "\tNo viruses found\n";
  if (outcome.verdict() == check_verdict::possible_virus)
    return lines + "  POSSIBLE VIRUS !!\n" + finding_lines(outcome.findings) + warning + moved + "  Check " +
           outcome.report_path + "\n";
  return lines + warning + moved;
}

}  // namespace

std::string format_sysop_entry(const check_outcome& outcome) {
  std::string block = "\n\n";
  block += rule;
  block += verdict_lines(outcome);
  block += rule;
  return block;
}

namespace {

step_status append_block(dos_system& dos, std::string_view sysop_log_path, const std::string& block) {
  auto log = text_file::open(dos, sysop_log_path, "a");
  dos.out().write("\nUpdating Sysop's Log .....\n");
  const run_stop failed = stop_for(stop_reason::write_failed, std::string(sysop_log_path));
  if (!log) return failed;
  log->write(block);
  if (!log->close()) return failed;
  return {};
}

}  // namespace

namespace {

// Where the scanner's own word ("SCAN ...: CLEAN") is not the check's
// verdict, the console says the verdict too, as the block does: an
// archive nothing unpacked was scanned only as it is, which is no check.
void say_verdict_where_the_scan_does_not(console& out, const check_outcome& outcome) {
  const check_verdict verdict = outcome.verdict();
  if (!outcome.scan_went_ahead || (verdict != check_verdict::unable_to_decompress && verdict != check_verdict::changed))
    return;
  std::string line = upload_line(outcome);
  line.erase(0, line.find_first_not_of(' '));
  if (verdict == check_verdict::unable_to_decompress)
    line.insert(line.size() - 1, ": what it holds was not scanned (the scan above read it whole)");
  out.write(line);
}

}  // namespace

step_status write_sysop_entry(dos_system& dos, std::string_view sysop_log_path, const check_outcome& outcome) {
  say_verdict_where_the_scan_does_not(dos.out(), outcome);
  if (outcome.verdict() != check_verdict::could_not_scan || !outcome.scan_failure.empty() || outcome.report_path.empty())
    return append_block(dos, sysop_log_path, format_sysop_entry(outcome));
  // A scan that could not be done: its report may say why.
  check_outcome told = outcome;
  told.scan_failure =
      parse_engine_failure(read_file_from(dos, outcome.report_path, outcome.report_start, std::size_t{1} << 20));
  return append_block(dos, sysop_log_path, format_sysop_entry(told));
}

std::string format_sysop_note(const std::vector<std::string>& lines) {
  std::string block = "\n\n";
  block += rule;
  for (const std::string& line : lines) block += "  " + line + "\n";
  block += rule;
  return block;
}

step_status write_sysop_note(dos_system& dos, std::string_view sysop_log_path, const std::vector<std::string>& lines) {
  return append_block(dos, sysop_log_path, format_sysop_note(lines));
}

}  // namespace krondell
