#include "file_check.h"

#include <set>
#include <string>

#include "dir_search.h"
#include "dos_paths.h"
#include "log_sort.h"
#include "probes.h"
#include "program.h"
#include "retry_list.h"
#include "sfx_signature.h"
#include "sysop_log.h"

namespace krondell {
namespace {

// The interpreter takes a command line of at most 121 characters.
constexpr std::size_t max_command_line = 121;
constexpr int max_nested_passes = 8;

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

extraction extraction_for(run_state& state, std::string_view tool, std::string_view archive_path) {
  extraction result;
  std::string archive(archive_path);
  std::string dest(state.scratch_dir.view());
  std::string line = std::string(tool) + " " + archive + " " + dest;
  if (!fits_command_line(line, archive, dest)) {
    // Long host names (a watched folder "Area 50 Uploads") go on the
    // command line under their DOS names, as DOS programs saw them.
    std::string short_archive;
    std::string short_dest;
    if (short_dos_path(state.dos, archive, short_archive) && short_dos_path(state.dos, dest, short_dest)) {
      archive = short_archive;
      dest = short_dest;
      line = std::string(tool) + " " + archive + " " + dest;
    }
  }
  if (!fits_command_line(line, archive, dest)) {
    state.dos.out().printf("Cannot unpack %.*s: its command line is too long or holds a space\n",
                           static_cast<int>(archive_path.size()), archive_path.data());
    result.could_not_start = true;
    return result;
  }
  result.command_line = line;
  return result;
}

bool scratch_pattern(run_state& state, path_buffer& pattern) {
  return pattern.assign(state.scratch_dir.view()) && append_checked(state, pattern, "\\*.*");
}

// The tool for a nested file, or nothing.
std::string_view nested_tool(run_state& state, std::string_view nested) {
  switch (file_kind(state, nested)) {
    case FileKind::zip: return "PKUNZIP";
    case FileKind::arc: return "PKXARC";
    case FileKind::exe: return find_sfx_signature(state, nested) ? "PKUNZIP" : std::string_view();
    default: return {};
  }
}

// One pass over the scratch directory; unpacks each archive not unpacked
// before. Returns how many it unpacked.
int nested_pass(run_state& state, std::string_view outer, std::set<std::string>& unpacked) {
  int count = 0;
  path_buffer pattern;
  if (!scratch_pattern(state, pattern)) return 0;
  if (find_first(state.dos, state.find_record, pattern.view(), 0x00) != 0) return 0;
  do {
    if (!take_found_name(state, pattern)) break;
    const std::string nested(pattern.view());
    if (unpacked.count(nested) == 0) {
      const std::string_view tool = nested_tool(state, nested);
      if (!tool.empty()) {
        unpacked.insert(nested);
        const extraction step = extraction_for(state, tool, nested);
        state.dos.out().printf("\nFound Compressed File in %.*s\n", static_cast<int>(outer.size()), outer.data());
        if (!step.could_not_start) {
          state.dos.out().write("\n");
          run_command(state.dos, step.command_line);
        }
        ++count;
      }
    }
    // Nothing above searches with the record, so the search goes on after
    // the current name, on the folder as the tools left it.
    if (!scratch_pattern(state, pattern)) break;
  } while (find_next(state.dos, state.find_record) == 0);
  return count;
}

// After the passes, an archive still packed cannot be looked at: leave
// evidence that the scanner reports, so the upload never reads as clean.
void note_still_packed(run_state& state, std::string_view outer, const std::set<std::string>& unpacked) {
  path_buffer pattern;
  if (!scratch_pattern(state, pattern)) return;
  std::string packed;
  if (find_first(state.dos, state.find_record, pattern.view(), 0x00) != 0) return;
  do {
    path_buffer nested;
    nested.assign(pattern.view());
    if (!take_found_name(state, nested)) continue;
    if (unpacked.count(std::string(nested.view())) == 0 && !nested_tool(state, nested.view()).empty()) {
      packed = nested.view();
      break;
    }
  } while (find_next(state.dos, state.find_record) == 0);
  if (packed.empty()) return;
  path_buffer evidence;
  if (!evidence.assign(state.scratch_dir.view()) || !evidence.append("\\_INCMPL.DEP")) return;
  auto file = text_file::open(state.dos, evidence.view(), "w");
  if (!file) return;
  file->write("KRONDELL-INCOMPLETE-UNPACK\n");
  file->printf("archive: %.*s\n", static_cast<int>(outer.size()), outer.data());
  file->printf("member: %s\n", packed.c_str());
  file->write("reason: archives nested too deep to unpack\n");
  file->close();
}

void unpack_nested(run_state& state, std::string_view outer) {
  std::set<std::string> unpacked;
  for (int pass = 0; pass < max_nested_passes; ++pass)
    if (nested_pass(state, outer, unpacked) == 0) return;
  note_still_packed(state, outer, unpacked);
}

// A self-extractor's own program is scanned too: a copy of it goes into the
// scratch directory under a name no unpacked file has.
bool copy_program_into_scratch(run_state& state, std::string_view path) {
  for (int number = 0; number < 1000; ++number) {
    char name[16];
    std::snprintf(name, sizeof name, "\\_SFX%03d.EXE", number);
    path_buffer copy;
    if (!copy.assign(state.scratch_dir.view()) || !append_checked(state, copy, name)) return false;
    if (file_exists(state.dos, copy.view())) continue;
    return copy_file(state.dos, path, copy.view());
  }
  return false;
}

int run_scanner(run_state& state, std::string_view target, std::string_view report_path) {
  return spawn_wait(state.dos, "SCAN.EXE",
                    {"SCAN.EXE", std::string(target), "/REPORT", std::string(report_path)});
}

void record_checked(run_state& state, std::string_view path) {
  if (!state.scanned_log) state.scanned_log = text_file::open(state.dos, state.log_path.view(), "a");
  if (!state.scanned_log) stop_on_write_error(state, state.log_path.view());
  state.scanned_log->seek_end();
  state.scanned_log->write(path);
  state.scanned_log->write("\n");
  const bool written = state.scanned_log->close();
  state.scanned_log.reset();
  if (!written) stop_on_write_error(state, state.log_path.view());
  sort_scanned_log(state);
}

}  // namespace

void check_file(run_state& state, std::string_view path, FileKind kind) {
  const std::string checked(path);  // the caller's buffer is reused below
  console& out = state.dos.out();
  bool extracted = true;
  bool self_extractor = false;
  extraction step;
  compose_signature(state);
  switch (kind) {
    case FileKind::zip:
      if (state.have_unzip == 1) step = extraction_for(state, "PKUNZIP", checked);
      out.write("\n");
      break;
    case FileKind::arc:
      if (state.have_unarc == 1) step = extraction_for(state, "PKXARC", checked);
      out.write("\n");
      break;
    case FileKind::exe:
      extracted = false;
      if (find_sfx_signature(state, checked)) {
        step = extraction_for(state, "PKUNZIP", checked);
        out.write("\n");
        extracted = true;
        self_extractor = true;
      }
      break;
    default: extracted = false; break;
  }
  if (!step.could_not_start) run_command(state.dos, step.command_line);
  out.write("\n");

  path_buffer pattern;
  bool scratch_ok = scratch_pattern(state, pattern) && !step.could_not_start;
  if (scratch_ok && extracted) scratch_ok = probe_file(state, pattern.view()) != 0;
  if (scratch_ok || (self_extractor && !step.could_not_start)) {
    unpack_nested(state, checked);
    if (self_extractor) scratch_ok = copy_program_into_scratch(state, checked);
  }

  int scan_status = -1;
  path_buffer report_path;
  const bool report_fits = report_path.assign(state.scanned_dir.view()) &&
                           append_checked(state, report_path, "\\SCANNED.TXT");
  if (scratch_ok && report_fits) {
    if (extracted) out.write("\n\n");
    scan_status = run_scanner(state, extracted ? state.scratch_dir.view() : std::string_view(checked), report_path.view());
    out.printf("%d", scan_status);
  }
  scratch_ok = scratch_ok && report_fits;

  // Report first: a crash before the record at worst reports a file twice.
  write_sysop_entry(state, checked, scratch_ok, scan_status, report_path.view());
  if (scratch_ok && is_verdict(scan_status)) {
    record_checked(state, checked);
    forget_incomplete(state, checked);
  } else {
    remember_incomplete(state, checked);
  }
}

}  // namespace krondell
