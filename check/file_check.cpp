#include "file_check.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include "check_record.h"
#include "dir_search.h"
#include "dos_paths.h"
#include "dos_probes.h"
#include "dos_system.h"
#include "host_paths.h"
#include "incomplete_unpack.h"
#include "inside_search.h"
#include "new_file.h"
#include "origin_record.h"
#include "program.h"
#include "quarantine_moves.h"
#include "retry_list.h"
#include "run_mark.h"
#include "scanned_log.h"
#include "sfx_signature.h"
#include "sysop_log.h"
#include "text_file.h"
#include "tool_runner.h"
#include "unpack_exit.h"
#include "upload_copy.h"

namespace krondell {
namespace {

// The interpreter takes a command line of at most 121 characters.
constexpr std::size_t max_command_line = 121;
constexpr int max_nested_passes = 8;

// How one archive is unpacked: PKUNZIP or PKXARC, or a kind's own command.
// Unpackers are started directly, not through the command interpreter, so
// their exit status counts.
struct unpacker {
  std::string_view tool;
  const kind_rule* rule = nullptr;
  bool none() const { return tool.empty() && rule == nullptr; }
};

struct extraction {
  std::string command_line;
  bool could_not_start = false;
};

// What the unpackers did not finish, for the evidence.
struct unfinished {
  std::string archive;
  std::string reason;
};

// What a check works with besides its inputs.
struct check_context {
  dos_system& dos;
  tool_runner& tools;
  const check_setting& setting;
  const std::string signature = sfx_signature();
  std::string copy;  // the upload's copy in the scratch folder: what is unpacked and scanned
  std::vector<unfinished> incomplete;
  bool evidence_lost = false;  // something not unpacked could not be put on record
  bool upload_lists_no_file = false;               // its unpacker read the upload as a sound archive holding no file
  int upload_status = 0;                           // how the upload's own unpacker ended
  std::string missing_unpacker;                    // the first program missing for an archive inside
  std::map<std::string, const kind_rule*> inside;  // what each file looked at holds past its start
};

// The origin record the unpackers keep in the scratch folder (its format
// is origin_record.h's): what came from where. It is no upload content:
// the nested passes never take it for an archive.
std::string_view name_of(std::string_view path) {
  const std::size_t separator = path.find_last_of("\\/:");
  return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

bool is_origin_record(std::string_view path) { return is_origin_record_name(name_of(path)); }

// The run's own files in the scratch folder, which no pass unpacks and no
// unpacker made: the origin record and the upload's copy.
bool is_own_file(const check_context& check, std::string_view path) {
  return is_origin_record(path) || is_run_mark_name(name_of(path)) || dos_upper_text(path) == dos_upper_text(check.copy);
}

// Adds the run's own line to the record (made, with its first line, when
// no unpacker made it), so the scanner names what the run put there.
void note_origin(dos_system& dos, const std::string& scratch_dir, std::string_view line) {
  append_origin_line(dos, scratch_dir, line);
}

// An unpacking command line. A path with a space would split on the command
// line, so it is refused, as is one too long.
bool fits_command_line(std::string_view line, std::string_view archive, std::string_view dest) {
  return line.size() <= max_command_line && archive.find_first_of(" \t") == std::string_view::npos &&
         dest.find_first_of(" \t") == std::string_view::npos;
}

std::string command_line_for(const unpacker& with, std::string_view archive, std::string_view dest) {
  if (with.rule != nullptr && with.tool.empty()) return unpack_command(*with.rule, archive, dest);
  return std::string(with.tool) + " " + std::string(archive) + " " + std::string(dest);
}

extraction extraction_for(check_context& check, const unpacker& with, std::string_view archive_path) {
  std::string archive(archive_path);
  std::string dest(check.setting.scratch_dir);
  std::string line = command_line_for(with, archive, dest);
  if (!fits_command_line(line, archive, dest)) {
    // Long host names (a watched folder "Area 50 Uploads") go on the
    // command line under their DOS names, as DOS programs saw them.
    std::string short_archive;
    std::string short_dest;
    if (short_dos_path(check.dos, archive, short_archive) && short_dos_path(check.dos, dest, short_dest)) {
      archive = short_archive;
      dest = short_dest;
      line = command_line_for(with, archive, dest);
    }
  }
  if (!fits_command_line(line, archive, dest)) {
    check.dos.out().printf("Cannot unpack %.*s: its command line is too long or holds a space\n",
                           static_cast<int>(archive_path.size()), archive_path.data());
    return {{}, true};
  }
  return {line, false};
}

// A program's result word in words.
std::string how_it_ended(int status) {
  if (status == -1) return "could not be started";
  if (status == 256) return "was ended by a signal";
  return "ended with status " + std::to_string(status);
}

// Runs an unpacking step. The upload's own unpacker that ends with another
// status than 0 did not finish, whatever it left: noted for the evidence.
// (An archive inside that is not what its name says fails the same way,
// and is scanned as a file, so only the upload's own status counts.)
// Only this system's unpackers say that an archive is sound and holds no
// file: nothing failed.
void run_extraction(check_context& check, const extraction& step, std::string_view archive, bool upload) {
  if (step.could_not_start) return;
  const int status = check.tools.run_program_line(step.command_line);
  if (upload) check.upload_status = status;
  if (!upload || status == 0) return;
  if (status == unpack_no_files && is_own_unpacker(step.command_line)) {
    check.upload_lists_no_file = true;
  } else {
    check.incomplete.push_back({std::string(archive), "the unpacker " + how_it_ended(status)});
  }
}

// "<scratch>\*.*", said on the console when it does not fit.
bool scratch_pattern(check_context& check, std::string& pattern) {
  pattern = check.setting.scratch_dir;
  return append_or_say(check.dos.out(), pattern, "\\*.*");
}

const kind_rule* other_self_extractor(check_context& check, std::string_view program);

// What a file holds past its first bytes, as UNPACK finds it (an archive
// whose header checks, encoded text): looked for once for each file.
const kind_rule* inside_of(check_context& check, std::string_view path) {
  const std::string key = dos_upper_text(path);
  const auto known = check.inside.find(key);
  if (known != check.inside.end()) return known->second;
  const kind_rule* rule = rule_for_inside(check.dos, check.setting.kinds, path);
  check.inside.emplace(key, rule);
  return rule;
}

// The unpacker of a rule found by content, when it is here.
unpacker unpacker_for(const check_context& check, const kind_rule& rule) {
  if (rule.kind == FileKind::zip) return check.setting.tools.unzip ? unpacker{"PKUNZIP"} : unpacker{};
  if (rule.kind == FileKind::arc) return check.setting.tools.unarc ? unpacker{"PKXARC"} : unpacker{};
  if (rule.command.empty() || !rule.tool_found) return {};
  return {{}, &rule};
}

void note_no_unpacker(check_context& check, std::string_view nested, const kind_rule* rule) {
  const std::string missing = rule != nullptr ? missing_unpacker(*rule, check.setting.tools) : std::string();
  if (!missing.empty()) {
    if (check.missing_unpacker.empty()) check.missing_unpacker = missing;
    check.incomplete.push_back(
        {std::string(nested), missing + " was not found: the " + rule->name + " archive inside is not unpacked"});
    return;
  }
  check.incomplete.push_back(
      {std::string(nested), "no unpacker here reads " + (rule ? rule->name : std::string("these")) + " archives"});
}

// An upload whose kind's unpacker is missing is no check; one of a kind
// nothing unpacks is scanned as itself for good.
void note_upload_unpacker(check_outcome& outcome, const kind_rule* rule, tool_set tools) {
  const std::string missing = rule != nullptr ? missing_unpacker(*rule, tools) : std::string();
  if (missing.empty()) {
    outcome.no_unpacker = true;
  } else {
    outcome.missing_unpacker = missing;
  }
}

// A file of no archive kind by its first bytes that holds one past them.
unpacker nested_inside(check_context& check, std::string_view nested, bool note_unpackable) {
  const kind_rule* inside = inside_of(check, nested);
  if (inside == nullptr) return {};
  const unpacker with = unpacker_for(check, *inside);
  if (with.none() && note_unpackable) note_no_unpacker(check, nested, inside);
  return with;
}

// How a file found in the scratch folder is unpacked, if it is an archive.
// An archive kind nothing here unpacks is noted for the evidence.
unpacker nested_unpacker(check_context& check, std::string_view nested, bool note_unpackable) {
  if (is_own_file(check, nested)) return {};
  const classified_file kind = classify_upload(check.dos, check.setting, nested);
  switch (kind.kind) {
    case FileKind::zip: return {"PKUNZIP"};
    case FileKind::arc: return {"PKXARC"};
    case FileKind::exe: {
      if (find_sfx_signature(check.dos, nested, check.signature) && holds_zip_records(check.dos, nested))
        return {"PKUNZIP"};
      const kind_rule* inside = other_self_extractor(check, nested);
      return inside != nullptr ? unpacker{{}, inside} : nested_inside(check, nested, note_unpackable);
    }
    case FileKind::archive:
      if (kind.rule != nullptr && is_not_of_its_kind(check.dos, check.setting.kinds, *kind.rule, nested)) return {};
      return {{}, kind.rule};
    case FileKind::unpackable:
      if (note_unpackable) note_no_unpacker(check, nested, kind.rule);
      return {};
    default: return nested_inside(check, nested, note_unpackable);
  }
}

// The scratch entry the record found, as a path; said when too long.
bool found_in_scratch(check_context& check, const find_record& record, std::string& path) {
  std::string folder = check.setting.scratch_dir + "\\";
  return with_found_name(check.dos.out(), folder, record, path);
}

// One pass over the scratch directory; unpacks each archive not unpacked
// before. Returns how many it unpacked.
int nested_pass(check_context& check, std::string_view outer, std::set<std::string>& looked_at,
                std::set<std::string>& unpacked) {
  int count = 0;
  std::string pattern;
  if (!scratch_pattern(check, pattern)) return 0;
  find_record record;
  if (find_first(check.dos, record, pattern, 0x00) != 0) return 0;
  do {
    std::string nested;
    if (!found_in_scratch(check, record, nested)) break;
    if (unpacked.count(nested) == 0) {
      const unpacker with = nested_unpacker(check, nested, looked_at.insert(nested).second);
      if (!with.none()) {
        unpacked.insert(nested);
        const extraction step = extraction_for(check, with, nested);
        check.dos.out().printf("\nFound Compressed File in %.*s\n", static_cast<int>(outer.size()), outer.data());
        if (!step.could_not_start) check.dos.out().write("\n");
        run_extraction(check, step, nested, false);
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
    if (unpacked.count(nested) == 0 && !nested_unpacker(check, nested, false).none()) return nested;
  } while (find_next(check.dos, record) == 0);
  return {};
}


// Evidence the scanner reports, so the upload never reads as clean: a new
// file, never one a tool left there nor through a link, under `name` or,
// when a tool took that, the first free _INCMPL.Xnn. False when none could
// be written.
// `parent` is the DOS name of the archive in the scratch folder that the
// evidence is about (empty for the upload itself), for the origin record.
bool leave_evidence(check_context& check, std::string_view name, std::string_view outer, std::string_view member,
                    std::string_view reason, std::string_view parent = {}) {
  const std::string text = format_incomplete_unpack(outer, member, reason);
  for (int number = -1; number < 100; ++number) {
    char fresh[16];
    std::snprintf(fresh, sizeof fresh, "_INCMPL.X%02d", number);
    const std::string_view taken = number < 0 ? name : std::string_view(fresh);
    std::string path = check.setting.scratch_dir;
    if (!append_limited(path, "\\") || !append_limited(path, taken)) return false;
    auto file = new_file::create(check.dos, path);
    if (!file) continue;
    if (!file->write(text.data(), text.size()) || !file->close()) {
      file->discard();
      return false;
    }
    note_origin(check.dos, check.setting.scratch_dir,
                origin_evidence_line(taken, parent.empty() ? outer : member, parent, {}, reason));
    return true;
  }
  return false;
}

// After the passes, an archive still packed cannot be looked at.
void note_still_packed(check_context& check, std::string_view outer, const std::set<std::string>& unpacked) {
  const std::string packed = first_still_packed(check, unpacked);
  if (packed.empty()) return;
  const std::size_t separator = packed.rfind('\\');
  const std::string packed_name = separator == std::string::npos ? packed : packed.substr(separator + 1);
  if (!leave_evidence(check, "_INCMPL.DEP", outer, packed, "archives nested too deep to unpack", packed_name))
    check.evidence_lost = true;
}

// What the unpackers did not finish, one evidence file each.
void note_unfinished(check_context& check, std::string_view outer) {
  for (std::size_t number = 0; number < check.incomplete.size(); ++number) {
    const unfinished& note = check.incomplete[number];
    const std::string name = "_INCMPL.R" + std::to_string(number % 100 / 10) + std::to_string(number % 10);
    if (!leave_evidence(check, name, outer, note.archive, note.reason)) check.evidence_lost = true;
  }
}

int unpack_nested(check_context& check, std::string_view outer) {
  std::set<std::string> looked_at;
  std::set<std::string> unpacked;
  for (int pass = 0; pass < max_nested_passes; ++pass)
    if (nested_pass(check, outer, looked_at, unpacked) == 0) return static_cast<int>(unpacked.size());
  note_still_packed(check, outer, unpacked);
  return static_cast<int>(unpacked.size());
}

// The scratch path of a copy of the upload: `stem`, the first number
// free, and `extension`. Said when it does not fit; nothing when all are
// taken.
std::optional<std::string> free_copy_path(dos_system& dos, const std::string& scratch_dir, const char* stem,
                                          std::string_view extension) {
  for (int number = 0; number < 1000; ++number) {
    char name[16];
    std::snprintf(name, sizeof name, "\\%s%03d%s%.*s", stem, number, extension.empty() ? "" : ".",
                  static_cast<int>(extension.size()), extension.data());
    std::string copy = scratch_dir;
    if (!append_or_say(dos.out(), copy, name)) return std::nullopt;
    if (!file_exists(dos, copy)) return copy;
  }
  return std::nullopt;
}

// A self-extractor's copy goes under the name kept for one, _SFXnnn.EXE;
// it stays under its first name when it cannot be renamed.
void name_as_self_extractor(check_context& check) {
  const auto named = free_copy_path(check.dos, check.setting.scratch_dir, "_SFX", "EXE");
  if (named && rename_file(check.dos, check.copy, *named)) check.copy = *named;
}

// Names the copy in the origin record, so the scanner names what is in it
// by the upload.
void note_copy_origin(check_context& check, const check_outcome& outcome) {
  note_origin(check.dos, check.setting.scratch_dir, origin_copy_line(name_of(check.copy), outcome.upload));
}

// The kind of archive a program carries behind its stub, when its unpacker
// is there.
const kind_rule* other_self_extractor(check_context& check, std::string_view program) {
  const kind_rule* inside = kind_behind_stub(check.setting.kinds, read_head(check.dos, program, self_extractor_reach));
  return inside != nullptr && inside->tool_found && !inside->command.empty() ? inside : nullptr;
}

// An upload of no archive kind by its first bytes that holds one past
// them is unpacked as that kind.
extraction inside_extraction(check_context& check, check_outcome& outcome) {
  const kind_rule* inside = inside_of(check, check.copy);
  if (inside == nullptr) return {};
  const unpacker with = unpacker_for(check, *inside);
  if (with.none()) {
    note_upload_unpacker(outcome, inside, check.setting.tools);
    return {};
  }
  outcome.unpacked = true;
  const extraction step = extraction_for(check, with, check.copy);
  check.dos.out().write("\n");
  return step;
}

// The unpacking step for the upload itself, by its kind.
extraction first_extraction(check_context& check, check_outcome& outcome, const classified_file& kind) {
  console& out = check.dos.out();
  extraction step;
  switch (kind.kind) {
    case FileKind::zip:
      outcome.unpacked = true;
      step = check.setting.tools.unzip ? extraction_for(check, {"PKUNZIP"}, check.copy) : extraction{{}, true};
      out.write("\n");
      break;
    case FileKind::arc:
      outcome.unpacked = true;
      step = check.setting.tools.unarc ? extraction_for(check, {"PKXARC"}, check.copy) : extraction{{}, true};
      out.write("\n");
      break;
    case FileKind::archive:
      if (kind.rule != nullptr && is_not_of_its_kind(check.dos, check.setting.kinds, *kind.rule, check.copy)) {
        step = inside_extraction(check, outcome);
        break;
      }
      outcome.unpacked = true;
      if (kind.rule != nullptr) {
        step = extraction_for(check, {{}, kind.rule}, check.copy);
      } else {
        step.could_not_start = true;
      }
      out.write("\n");
      break;
    case FileKind::exe:
      // PKZIP's self-extractor by its text, when ZIP data is there too;
      // the text alone makes no archive.
      if (find_sfx_signature(check.dos, check.copy, check.signature) && holds_zip_records(check.dos, check.copy)) {
        name_as_self_extractor(check);
        step = extraction_for(check, {"PKUNZIP"}, check.copy);
        out.write("\n");
        outcome.unpacked = true;
        outcome.self_extractor = true;
      } else if (const kind_rule* inside = other_self_extractor(check, check.copy)) {
        // Another archiver's self-extractor: its own unpacker, and the
        // program is scanned too, as for a PKZIP one.
        name_as_self_extractor(check);
        step = extraction_for(check, {{}, inside}, check.copy);
        out.write("\n");
        outcome.unpacked = true;
        outcome.self_extractor = true;
      } else {
        step = inside_extraction(check, outcome);
      }
      break;
    case FileKind::unpackable: note_upload_unpacker(outcome, kind.rule, check.setting.tools); break;
    default: step = inside_extraction(check, outcome); break;
  }
  return step;
}

// Whether the unpacking left a normal file of its own in the scratch
// folder (hidden and system files and folders do not count).
bool anything_unpacked(check_context& check, const std::string& pattern) {
  find_record record;
  if (find_first(check.dos, record, pattern, 0x00) != 0) return false;
  do {
    std::string found;
    if (found_in_scratch(check, record, found) && !is_own_file(check, found)) return true;
  } while (find_next(check.dos, record) == 0);
  return false;
}

// Whether there is something in the scratch folder to scan, after the
// nested passes. The upload's copy is always there: an archive is scanned
// together with what came out of it, a program as itself.
bool unpack_inside(check_context& check, check_outcome& outcome, const extraction& step) {
  std::string pattern;
  bool scratch_ok = scratch_pattern(check, pattern) && !step.could_not_start;
  if (scratch_ok && outcome.unpacked) scratch_ok = anything_unpacked(check, pattern);
  if (scratch_ok || (outcome.self_extractor && !step.could_not_start))
    outcome.nested_archives = unpack_nested(check, outcome.upload);
  if (!outcome.unpacked) return scratch_ok;
  if (scratch_ok) note_unfinished(check, outcome.upload);
  // Nothing came out: the upload is still scanned as itself, and only a
  // finding makes it a checked file; unless there was nothing to come out
  // (a sound archive holding no file, a self-extractor whose unpacker
  // found nothing wrong).
  const bool program_alone = outcome.self_extractor && !step.could_not_start && check.upload_status == 0;
  if (!scratch_ok && !program_alone && !check.upload_lists_no_file) outcome.nothing_unpacked = true;
  return true;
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

// What came out of the upload: the scratch folder's files, the run's own
// (its mark, the upload's copy, evidence) aside.
std::size_t files_unpacked(dos_system& dos, const std::string& scratch_dir) {
  std::vector<std::string> names;
  if (!folder_dos_names(dos, scratch_dir, names)) return 0;
  return static_cast<std::size_t>(std::count_if(names.begin(), names.end(), [](const std::string& name) {
    return name.rfind("_UPL", 0) != 0 && name.rfind("_SFX", 0) != 0 && name.rfind("_INCMPL.", 0) != 0 &&
           !is_origin_record_name(name) && !is_run_mark_name(name);
  }));
}

// An outcome before any scan: the scan has not gone ahead.
// An empty report path is one that does not fit (said on the console).
check_outcome unscanned_outcome(console& out, const check_setting& setting, std::string_view path,
                                classified_file kind) {
  check_outcome outcome;
  outcome.upload = path;
  outcome.kind = kind.kind;
  outcome.report_path = setting.scanned_dir;
  if (!append_or_say(out, outcome.report_path, "\\SCANNED.TXT")) outcome.report_path.clear();
  return outcome;
}

// The record of one check, for KRONDELL.JSONL.
check_record record_of(dos_system& dos, const check_outcome& outcome, double seconds) {
  check_record record;
  record.time = record_time_now();
  record.upload = outcome.upload;
  dos_to_host_path(dos, outcome.upload, record.host_path);
  record.sha256 = outcome.sha256;
  record.size = outcome.size;
  record.verdict = record_verdict(outcome, outcome.findings);
  record.engine = parse_engine(read_file_from(dos, outcome.report_path, outcome.report_start, 1 << 20));
  record.findings = outcome.findings;
  record.unpacked = outcome.unpacked_files;
  record.quarantine = outcome.quarantined_to;
  record.not_moved = outcome.not_moved;
  record.seconds = seconds;
  return record;
}

step_status append_check_record(dos_system& dos, const check_setting& setting, const check_record& record) {
  std::string path = setting.scanned_dir;
  if (!append_limited(path, "\\KRONDELL.JSONL")) return {};
  if (!append_whole(dos, path, format_check_record(record))) return stop_for(stop_reason::write_failed, path);
  return {};
}

// Whether the upload is taken off the board.
bool to_quarantine(const check_setting& setting, const check_outcome& outcome) {
  // What the board holds is not what was checked: it stays for the next run.
  if (setting.quarantine_folder.empty() || outcome.changed_while_checked) return false;
  const check_verdict verdict = outcome.verdict();
  if (verdict == check_verdict::possible_virus) return true;
  return setting.reject_unchecked && verdict != check_verdict::clean;
}

// The block and the scanner's report for this scan, beside the upload in
// quarantine, under a name of its own.
void leave_quarantine_note(dos_system& dos, const check_outcome& outcome) {
  std::string text = format_sysop_entry(outcome);
  text += "\n";
  text += read_file_from(dos, outcome.report_path, outcome.report_start, 1 << 20);
  leave_note_beside(outcome.quarantined_to, text);
}

void say_not_moved(dos_system& dos, const check_setting& setting, const check_outcome& outcome) {
  dos.out().printf("Could not move %s into %s: %s\n", outcome.upload.c_str(), setting.quarantine_folder.c_str(),
                   outcome.not_moved.c_str());
}

// A move that could not even be planned (no quarantine folder, or a file
// in its place) is on record as failed too, so that later runs try it
// again once the folder is there.
void remember_failed_move(dos_system& dos, const move_journal& journal, const check_setting& setting,
                          const check_outcome& outcome) {
  std::string from;
  if (outcome.sha256.empty() || !dos_to_host_path(dos, outcome.upload, from) || !host_file_exists(from)) return;
  const std::string to = host::join_path(setting.quarantine_folder, host::last_component(from));
  journal.put(dos, quarantine_move{outcome.upload, planned_move{from, to + ".moving", to}, outcome.size,
                                   outcome.sha256, move_state::failed});
}

// The move of an infected upload, begun: on record, and its bytes staged
// in the quarantine folder. Nothing, and why in the outcome, when it
// cannot be; a move on record that could not be staged is tried again by
// every later run.
std::optional<quarantine_move> begin_quarantine(dos_system& dos, const check_setting& setting,
                                                check_outcome& outcome) {
  const move_journal journal(setting.scanned_dir);
  std::optional<planned_move> planned =
      plan_move_into_folder(dos, outcome.upload, setting.quarantine_folder, outcome.not_moved);
  if (!planned) {
    remember_failed_move(dos, journal, setting, outcome);
    return std::nullopt;
  }
  quarantine_move move{outcome.upload, *planned, outcome.size, outcome.sha256, move_state::moving};
  if (move.sha256.empty()) {
    // Never copied (an unchecked upload rejected as such): its bytes now.
    const auto digest = host_file_digest(planned->from);
    if (!digest) {
      outcome.not_moved = "it could not be read";
      return std::nullopt;
    }
    std::tie(move.sha256, move.size) = *digest;
  }
  if (journal.put(dos, move)) {
    outcome.not_moved = "its move could not be put on record in " + journal.path();
    return std::nullopt;
  }
  if (!stage_quarantine_move(move, outcome.not_moved)) {
    move.state = move_state::failed;
    journal.put(dos, move);
    return std::nullopt;
  }
  outcome.quarantined_to = move.where.to;
  return move;
}

// The move's last step, once the block and the record say where the
// upload goes. One that fails is said in a note under the block and in a
// second record, and stays on record for the later runs; one the sysop's
// log could not say stays on record for a later run to say.
void end_quarantine(dos_system& dos, const check_setting& setting, check_outcome& outcome, quarantine_move& move,
                    double seconds, bool block_said) {
  const move_journal journal(setting.scanned_dir);
  if (finish_quarantine_move(dos, move, outcome.not_moved)) {
    leave_quarantine_note(dos, outcome);
    if (block_said) {
      journal.drop(dos, move.upload);
    } else {
      move.state = move_state::unsaid;
      journal.put(dos, move);
    }
    return;
  }
  outcome.quarantined_to.clear();
  say_not_moved(dos, setting, outcome);
  move.state = move_state::failed;
  journal.put(dos, move);
  write_sysop_note(dos, setting.sysop_log_path,
                   {"Krondelle could not move " + outcome.upload + " to " + move.where.to,
                    "NOT moved: " + outcome.not_moved});
  append_check_record(dos, setting, record_of(dos, outcome, seconds));
}

step_status record_outcome(dos_system& dos, tool_runner& tools, const check_setting& setting,
                           const scanned_log& log, const check_outcome& outcome, log_entry entry) {
  const retry_list retries(setting.scanned_dir);
  // Taken off the board, it is no upload of the board's any more: a new
  // upload under its name is a new one, and is checked.
  if (!outcome.quarantined_to.empty()) return retries.forget(dos, outcome.upload);
  if (!outcome.complete() || !outcome.not_moved.empty()) return retries.remember(dos, outcome.upload);
  if (entry == log_entry::appended) {
    if (step_status failed = log.record_durably(dos, outcome.upload)) return failed;
  } else {
    if (step_status failed = log.record(dos, outcome.upload)) return failed;
    if (step_status failed = log.sort(dos, tools)) return failed;
  }
  return retries.forget(dos, outcome.upload);
}

// The upload's copy in the scratch folder is what is unpacked and scanned,
// and it is scanned itself too, as the scanner parses it: an archive can
// hold what no unpacker extracts (data before, between or after its
// entries, entries its directory does not count), or be no archive at all.
// It goes under a reserved name no unpacked file takes (_UPLnnn with the
// upload's extension; a self-extractor's is renamed _SFXnnn.EXE once it is
// known for one).
struct upload_copy {
  std::string path;
  taken_copy taken;
};

// The one copy of the upload, taken first, through one open handle; said
// on the console when it cannot be taken.
std::optional<upload_copy> copy_upload_into_scratch(dos_system& dos, const check_setting& setting,
                                                    std::string_view upload) {
  const auto path = free_copy_path(dos, setting.scratch_dir, "_UPL", extension_of(upload).substr(0, 3));
  std::optional<taken_copy> taken = path ? copy_through_one_handle(dos, upload, *path) : std::nullopt;
  if (!taken) {
    dos.out().printf("Cannot copy %.*s into %s\n", static_cast<int>(upload.size()), upload.data(),
                     setting.scratch_dir.c_str());
    return std::nullopt;
  }
  return upload_copy{*path, std::move(*taken)};
}

// Whether the board's file is still the one copied: the same file, size
// and stamps, looked up by its path after the check. One that is gone, or
// that could not be copied and is gone, has changed too.
bool changed_since_copied(dos_system& dos, std::string_view upload, const std::optional<upload_copy>& copy) {
  const std::optional<file_identity> now = identity_now(dos, upload);
  return !now || (copy && *now != copy->taken.source);
}

}  // namespace

check_outcome unpack_and_scan(dos_system& dos, tool_runner& tools, const check_setting& setting, std::string_view path,
                              classified_file kind, std::string_view copy) {
  check_context check{dos, tools, setting, sfx_signature(), std::string(copy), {}, false, false, 0, {}, {}};
  console& out = dos.out();
  check_outcome outcome = unscanned_outcome(out, setting, path, kind);
  const extraction step = first_extraction(check, outcome, kind);
  // Named before any unpacker runs: they add their lines to the record.
  note_copy_origin(check, outcome);
  run_extraction(check, step, outcome.upload, true);
  out.write("\n");
  bool scratch_ok = unpack_inside(check, outcome, step);
  outcome.evidence_lost = check.evidence_lost;
  if (outcome.missing_unpacker.empty()) outcome.missing_unpacker = check.missing_unpacker;

  const bool report_fits = !outcome.report_path.empty();
  if (scratch_ok && report_fits) {
    if (outcome.unpacked) out.write("\n\n");
    // The scratch folder, which holds the upload's copy and what came out
    // of it: never the board's file, which may change while it is read.
    const auto paths = scanner_paths(check, setting.scratch_dir, outcome.report_path);
    find_record report;
    if (probe_file(dos, outcome.report_path, report).found) outcome.report_start = report.size;
    outcome.scan_status = paths ? tools.run_scanner(paths->first, paths->second) : -1;
    out.write_open(std::to_string(outcome.scan_status));
    const std::string this_scan = read_file_from(dos, outcome.report_path, outcome.report_start, 1 << 20);
    outcome.findings = parse_findings(this_scan);
    outcome.scan_warning = parse_engine_warning(this_scan);
    outcome.unpacked_files = files_unpacked(dos, setting.scratch_dir);
  }
  outcome.scan_went_ahead = scratch_ok && report_fits;
  return outcome;
}

std::string read_head(dos_system& dos, std::string_view path, std::size_t size) {
  std::string head;
  auto file = text_file::open(dos, path, "rb");
  if (!file) return head;
  for (int ch; head.size() < size && (ch = file->read_char()) >= 0;) head.push_back(static_cast<char>(ch));
  file->close();
  return head;
}

classified_file classify_upload(dos_system& dos, const check_setting& setting, std::string_view path) {
  const std::string head = read_head(dos, path, signature_reach(setting.kinds));
  return classify_file(setting.kinds, path, head, setting.tools);
}

step_result<check_outcome> check_file(dos_system& dos, tool_runner& tools, const check_setting& setting,
                                      const scanned_log& log, std::string_view path, FileKind kind) {
  const kind_rule* rule = kind == FileKind::archive || kind == FileKind::unpackable
                              ? kind_by_extension(setting.kinds, extension_of(path))
                              : nullptr;
  return check_file(dos, tools, setting, log, path, classified_file{kind, rule});
}

check_outcome check_file_alone(dos_system& dos, tool_runner& tools, const check_setting& setting, std::string_view path,
                               classified_file kind) {
  const std::optional<upload_copy> copy = copy_upload_into_scratch(dos, setting, path);
  check_outcome outcome =
      copy ? unpack_and_scan(dos, tools, setting, path, kind, copy->path) : unscanned_outcome(dos.out(), setting, path, kind);
  if (copy) {
    outcome.sha256 = copy->taken.sha256;
    outcome.size = copy->taken.size;
  }
  // Checked after the scan and before anything is recorded: a check of
  // bytes the board no longer holds is void, and the upload is retried.
  outcome.changed_while_checked = changed_since_copied(dos, path, copy);
  if (shows_an_alias(dos, path) && !dos_to_host_path(dos, path, outcome.host_path)) outcome.host_path.clear();
  return outcome;
}

step_status take_report_part(dos_system& dos, const check_setting& board, check_outcome& outcome,
                             std::string_view scan_part) {
  std::string report = board.scanned_dir;
  if (!append_or_say(dos.out(), report, "\\SCANNED.TXT")) return stop_for(stop_reason::path_too_long, report);
  find_record found;
  const std::uint64_t start = probe_file(dos, report, found).found ? found.size : 0;
  // Unsynced, as the scanner's own report is: the record and the block say
  // what it found.
  if (!scan_part.empty() && !append_whole(dos, report, scan_part, append_sync::unsynced))
    return stop_for(stop_reason::write_failed, report);
  outcome.report_path = report;
  outcome.report_start = start;
  return {};
}

step_status record_check_alone(dos_system& dos, const check_setting& board, check_outcome& outcome, double seconds) {
  // The record first, while the outcome still names the report it read.
  const check_record record = record_of(dos, outcome, seconds);
  const std::string scan_part = read_file_from(dos, outcome.report_path, outcome.report_start, 1 << 20);
  if (step_status failed = take_report_part(dos, board, outcome, scan_part)) return failed;
  if (step_status failed = write_sysop_entry(dos, board.sysop_log_path, outcome)) return failed;
  return append_check_record(dos, board, record);
}

step_result<check_outcome> record_check(dos_system& dos, tool_runner& tools, const check_setting& setting,
                                        const scanned_log& log, check_outcome outcome, double seconds,
                                        log_entry entry) {
  // An infected upload goes in steps: its move on record and its bytes in
  // the quarantine folder first; then the block and the record, which say
  // where it goes; then the move's last step and the note beside it. A run
  // stopped anywhere between leaves the move on record, and the next run
  // finishes it. One that cannot be moved says why in its block, and is
  // listed for retry: a later run checks it again and tries the move again.
  std::optional<quarantine_move> move;
  if (to_quarantine(setting, outcome)) {
    move = begin_quarantine(dos, setting, outcome);
    if (!move) say_not_moved(dos, setting, outcome);
  }
  // Report first: a crash before the record at worst reports a file twice.
  // An upload on its way to quarantine goes there even when neither can
  // be written: the note beside it says what was found.
  const step_status block_failed = write_sysop_entry(dos, setting.sysop_log_path, outcome);
  if (block_failed && !move) return *block_failed;
  step_status record_failed;
  if (!outcome.changed_while_checked) record_failed = append_check_record(dos, setting, record_of(dos, outcome, seconds));
  if (record_failed && !move) return *record_failed;
  if (move) end_quarantine(dos, setting, outcome, *move, seconds, !block_failed);
  if (step_status failed = record_outcome(dos, tools, setting, log, outcome, entry)) return *failed;
  if (block_failed) return *block_failed;
  if (record_failed) return *record_failed;
  return outcome;
}

step_result<check_outcome> check_file(dos_system& dos, tool_runner& tools, const check_setting& setting,
                                      const scanned_log& log, std::string_view path, classified_file kind) {
  const auto start = std::chrono::steady_clock::now();
  check_outcome outcome = check_file_alone(dos, tools, setting, path, kind);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return record_check(dos, tools, setting, log, std::move(outcome), took.count());
}

}  // namespace krondell
