#include "file_check.h"

#include <cstdio>
#include <set>

#include "dir_search.h"
#include "dos_paths.h"
#include "dos_probes.h"
#include "dos_system.h"
#include "program.h"
#include "retry_list.h"
#include "scanned_log.h"
#include "sfx_signature.h"
#include "sysop_log.h"
#include "text_file.h"
#include "tool_runner.h"

namespace krondell {
namespace {

// The interpreter takes a command line of at most 121 characters.
constexpr std::size_t max_command_line = 121;
constexpr int max_nested_passes = 8;

// What a check works with besides its inputs.
struct check_context {
  dos_system& dos;
  tool_runner& tools;
  const check_setting& setting;
  const std::string signature = sfx_signature();
};

struct extraction {
  std::string command_line;
  bool could_not_start = false;
};

// "PKUNZIP archive dest" or "PKXARC archive dest". A path with a space
// would split on the command line, so it is refused, as is one too long.
bool fits_command_line(std::string_view line, std::string_view archive, std::string_view dest) {
  return line.size() <= max_command_line && archive.find_first_of(" \t") == std::string_view::npos &&
         dest.find_first_of(" \t") == std::string_view::npos;
}

extraction extraction_for(check_context& check, std::string_view tool, std::string_view archive_path) {
  std::string archive(archive_path);
  std::string dest(check.setting.scratch_dir);
  std::string line = std::string(tool) + " " + archive + " " + dest;
  if (!fits_command_line(line, archive, dest)) {
    // Long host names (a watched folder "Area 50 Uploads") go on the
    // command line under their DOS names, as DOS programs saw them.
    std::string short_archive;
    std::string short_dest;
    if (short_dos_path(check.dos, archive, short_archive) && short_dos_path(check.dos, dest, short_dest)) {
      archive = short_archive;
      dest = short_dest;
      line = std::string(tool) + " " + archive + " " + dest;
    }
  }
  if (!fits_command_line(line, archive, dest)) {
    check.dos.out().printf("Cannot unpack %.*s: its command line is too long or holds a space\n",
                           static_cast<int>(archive_path.size()), archive_path.data());
    return {{}, true};
  }
  return {line, false};
}

// "<scratch>\*.*", said on the console when it does not fit.
bool scratch_pattern(check_context& check, std::string& pattern) {
  pattern = check.setting.scratch_dir;
  return append_or_say(check.dos.out(), pattern, "\\*.*");
}

// The tool for a nested file, or nothing.
std::string_view nested_tool(check_context& check, std::string_view nested) {
  switch (file_kind(nested, check.setting.tools)) {
    case FileKind::zip: return "PKUNZIP";
    case FileKind::arc: return "PKXARC";
    case FileKind::exe: return find_sfx_signature(check.dos, nested, check.signature) ? "PKUNZIP" : std::string_view();
    default: return {};
  }
}

// The scratch entry the record found, as a path; said when too long.
bool found_in_scratch(check_context& check, const find_record& record, std::string& path) {
  std::string folder = check.setting.scratch_dir + "\\";
  return with_found_name(check.dos.out(), folder, record, path);
}

// One pass over the scratch directory; unpacks each archive not unpacked
// before. Returns how many it unpacked.
int nested_pass(check_context& check, std::string_view outer, std::set<std::string>& unpacked) {
  int count = 0;
  std::string pattern;
  if (!scratch_pattern(check, pattern)) return 0;
  find_record record;
  if (find_first(check.dos, record, pattern, 0x00) != 0) return 0;
  do {
    std::string nested;
    if (!found_in_scratch(check, record, nested)) break;
    if (unpacked.count(nested) == 0) {
      const std::string_view tool = nested_tool(check, nested);
      if (!tool.empty()) {
        unpacked.insert(nested);
        const extraction step = extraction_for(check, tool, nested);
        check.dos.out().printf("\nFound Compressed File in %.*s\n", static_cast<int>(outer.size()), outer.data());
        if (!step.could_not_start) {
          check.dos.out().write("\n");
          check.tools.run_command_line(step.command_line);
        }
        ++count;
      }
    }
    // Nothing above searches with the record, so the search goes on after
    // the current name, on the folder as the tools left it.
  } while (find_next(check.dos, record) == 0);
  return count;
}

// The first archive of the scratch folder that the passes left packed.
std::string first_still_packed(check_context& check, const std::set<std::string>& unpacked) {
  std::string pattern;
  if (!scratch_pattern(check, pattern)) return {};
  find_record record;
  if (find_first(check.dos, record, pattern, 0x00) != 0) return {};
  do {
    std::string nested;
    if (!found_in_scratch(check, record, nested)) continue;
    if (unpacked.count(nested) == 0 && !nested_tool(check, nested).empty()) return nested;
  } while (find_next(check.dos, record) == 0);
  return {};
}

// After the passes, an archive still packed cannot be looked at: leave
// evidence that the scanner reports, so the upload never reads as clean.
void note_still_packed(check_context& check, std::string_view outer, const std::set<std::string>& unpacked) {
  const std::string packed = first_still_packed(check, unpacked);
  if (packed.empty()) return;
  std::string evidence = check.setting.scratch_dir;
  if (!append_limited(evidence, "\\_INCMPL.DEP")) return;
  auto file = text_file::open(check.dos, evidence, "w");
  if (!file) return;
  file->write("KRONDELL-INCOMPLETE-UNPACK\n");
  file->printf("archive: %.*s\n", static_cast<int>(outer.size()), outer.data());
  file->printf("member: %s\n", packed.c_str());
  file->write("reason: archives nested too deep to unpack\n");
  file->close();
}

int unpack_nested(check_context& check, std::string_view outer) {
  std::set<std::string> unpacked;
  for (int pass = 0; pass < max_nested_passes; ++pass)
    if (nested_pass(check, outer, unpacked) == 0) return static_cast<int>(unpacked.size());
  note_still_packed(check, outer, unpacked);
  return static_cast<int>(unpacked.size());
}

// The extension of a DOS path's last name (at most three characters), or
// nothing.
std::string_view extension_of(std::string_view path) {
  const std::size_t separator = path.find_last_of("\\/:");
  const std::string_view name = separator == std::string_view::npos ? path : path.substr(separator + 1);
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1, 3);
}

// The upload itself is scanned too, as the scanner parses it: an archive
// can hold what no unpacker extracts (data before, between or after its
// entries, entries its directory does not count), or be no archive at all.
// A copy goes into the scratch directory under a reserved name that no
// unpacked file takes: _SFXnnn.EXE for a self-extractor, _UPLnnn with the
// upload's extension for any other archive.
bool copy_upload_into_scratch(check_context& check, const check_outcome& outcome) {
  const std::string_view extension = outcome.self_extractor ? std::string_view("EXE") : extension_of(outcome.upload);
  const char* const stem = outcome.self_extractor ? "_SFX" : "_UPL";
  for (int number = 0; number < 1000; ++number) {
    char name[16];
    std::snprintf(name, sizeof name, "\\%s%03d%s%.*s", stem, number, extension.empty() ? "" : ".",
                  static_cast<int>(extension.size()), extension.data());
    std::string copy = check.setting.scratch_dir;
    if (!append_or_say(check.dos.out(), copy, name)) return false;
    if (file_exists(check.dos, copy)) continue;
    return copy_file(check.dos, outcome.upload, copy);
  }
  return false;
}

// The unpacking step for the upload itself, by its kind.
extraction first_extraction(check_context& check, check_outcome& outcome) {
  console& out = check.dos.out();
  extraction step;
  switch (outcome.kind) {
    case FileKind::zip:
      outcome.unpacked = true;
      if (check.setting.tools.unzip) step = extraction_for(check, "PKUNZIP", outcome.upload);
      out.write("\n");
      break;
    case FileKind::arc:
      outcome.unpacked = true;
      if (check.setting.tools.unarc) step = extraction_for(check, "PKXARC", outcome.upload);
      out.write("\n");
      break;
    case FileKind::exe:
      if (find_sfx_signature(check.dos, outcome.upload, check.signature)) {
        step = extraction_for(check, "PKUNZIP", outcome.upload);
        out.write("\n");
        outcome.unpacked = true;
        outcome.self_extractor = true;
      }
      break;
    default: break;
  }
  return step;
}

// Whether there is something in the scratch folder to scan, after the
// nested passes (and the self-extractor's own copy).
bool unpack_inside(check_context& check, check_outcome& outcome, const extraction& step) {
  std::string pattern;
  bool scratch_ok = scratch_pattern(check, pattern) && !step.could_not_start;
  if (scratch_ok && outcome.unpacked) scratch_ok = probe_file(check.dos, pattern).found;
  if (scratch_ok || (outcome.self_extractor && !step.could_not_start))
    outcome.nested_archives = unpack_nested(check, outcome.upload);
  if (!outcome.unpacked) return scratch_ok;
  const bool copied = copy_upload_into_scratch(check, outcome);
  if (outcome.self_extractor && !step.could_not_start) return copied;
  if (!scratch_ok && copied) {
    // Nothing came out: the upload is still scanned as itself, and only a
    // finding makes it a checked file.
    outcome.nothing_unpacked = true;
    return true;
  }
  return scratch_ok && copied;
}

// The scanner's target and report path as its command line can carry them:
// under their DOS names when the long forms do not fit. Nothing (and a
// message naming the limit) when even those do not.
std::optional<std::pair<std::string, std::string>> scanner_paths(check_context& check, std::string_view target,
                                                                 std::string_view report) {
  const auto fits = [](std::string_view first, std::string_view second) {
    return 1 + first.size() + std::string_view(" /REPORT").size() + 1 + second.size() <= max_argument_text;
  };
  if (fits(target, report)) return std::make_pair(std::string(target), std::string(report));
  std::string short_target;
  std::string short_report_folder;
  const std::size_t report_separator = report.rfind('\\');
  if (short_dos_path(check.dos, target, short_target) && report_separator != std::string_view::npos &&
      short_dos_path(check.dos, report.substr(0, report_separator), short_report_folder)) {
    std::string short_report = short_report_folder + std::string(report.substr(report_separator));
    if (fits(short_target, short_report)) return std::make_pair(short_target, short_report);
  }
  check.dos.out().printf("Cannot scan %.*s: the scanner's command line would pass %zu characters\n",
                         static_cast<int>(target.size()), target.data(), max_argument_text);
  return std::nullopt;
}

step_status record_outcome(dos_system& dos, tool_runner& tools, const check_setting& setting,
                           const scanned_log& log, const check_outcome& outcome) {
  const retry_list retries(setting.scanned_dir);
  if (!outcome.complete()) return retries.remember(dos, outcome.upload);
  if (step_status failed = log.record(dos, outcome.upload)) return failed;
  if (step_status failed = log.sort(dos, tools)) return failed;
  return retries.forget(dos, outcome.upload);
}

}  // namespace

check_outcome unpack_and_scan(dos_system& dos, tool_runner& tools, const check_setting& setting, std::string_view path,
                              FileKind kind) {
  check_context check{dos, tools, setting};
  console& out = dos.out();
  check_outcome outcome;
  outcome.upload = path;
  outcome.kind = kind;
  const extraction step = first_extraction(check, outcome);
  if (!step.could_not_start) tools.run_command_line(step.command_line);
  out.write("\n");
  bool scratch_ok = unpack_inside(check, outcome, step);

  outcome.report_path = setting.scanned_dir;
  const bool report_fits = append_or_say(out, outcome.report_path, "\\SCANNED.TXT");
  if (scratch_ok && report_fits) {
    if (outcome.unpacked) out.write("\n\n");
    const std::string_view target = outcome.unpacked ? std::string_view(setting.scratch_dir) : outcome.upload;
    const auto paths = scanner_paths(check, target, outcome.report_path);
    outcome.scan_status = paths ? tools.run_scanner(paths->first, paths->second) : -1;
    out.printf("%d", outcome.scan_status);
  }
  outcome.scan_went_ahead = scratch_ok && report_fits;
  return outcome;
}

step_result<check_outcome> check_file(dos_system& dos, tool_runner& tools, const check_setting& setting,
                                      const scanned_log& log, std::string_view path, FileKind kind) {
  check_outcome outcome = unpack_and_scan(dos, tools, setting, path, kind);
  // Report first: a crash before the record at worst reports a file twice.
  if (step_status failed = write_sysop_entry(dos, setting.sysop_log_path, outcome)) return *failed;
  if (step_status failed = record_outcome(dos, tools, setting, log, outcome)) return *failed;
  return outcome;
}

}  // namespace krondell
