#include "probes.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <vector>

#include "dir_search.h"
#include "dos_paths.h"
#include "dos_probes.h"
#include "origin_record.h"
#include "dos_system.h"
#include "fixed_string.h"
#include "run_mark.h"

namespace krondell {
namespace {

// Only a letter and a colon, optionally with one separator, names a drive.
bool is_drive_specification(std::string_view text) {
  if (text.size() < 2 || text.size() > 3 || text[1] != ':') return false;
  const char letter = dos_upper(text[0]);
  if (letter < 'A' || letter > 'Z') return false;
  return text.size() == 2 || text[2] == '\\' || text[2] == '/';
}

run_stop not_found(std::string path, std::optional<std::pair<stop_reason, std::string>> cause = {}) {
  return run_stop{stop_reason::not_found, std::move(path), std::move(cause)};
}

// The scratch directory itself: the drive's root probed for readiness, any
// other folder looked up.
step_status find_scratch_dir(dos_system& dos, std::string& path) {
  if (is_drive_specification(path)) {
    if (path.size() == 2 && !append_limited(path, "\\")) return not_found(path, {{stop_reason::path_too_long, path + "\\"}});
    if (probe_file(dos, path).drive_not_ready) return not_found(path, {{stop_reason::drive_not_ready, {}}});
    return {};
  }
  const probe_result folder = probe_entry(dos, path);
  if (folder.found) return {};
  if (folder.drive_not_ready) return not_found(path, {{stop_reason::drive_not_ready, {}}});
  return not_found(path);
}

// The mark's text: a heading and one field a line, each line ending in
// CR LF, nothing else. HOST, PID and PROCESS START tell the run's process
// from every other; RUN START is for the sysop who reads it.
constexpr std::string_view mark_heading = "KRONDELL RUN";
constexpr std::string_view mark_fields[] = {"HOST=", "PID=", "PROCESS START=", "RUN START="};

std::string mark_text(const process_identity& self, std::string_view run_start) {
  const std::string values[] = {self.host, std::to_string(self.id), self.start, std::string(run_start)};
  std::string text(mark_heading);
  text += "\r\n";
  for (std::size_t i = 0; i < std::size(mark_fields); ++i) text += std::string(mark_fields[i]) + values[i] + "\r\n";
  return text;
}

bool printable(std::string_view text) {
  for (const char ch : text)
    if (ch < 0x20 || ch > 0x7E) return false;
  return true;
}

// The run a mark names, when the mark is exactly one this program writes.
std::optional<process_identity> marked_run(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find("\r\n");
    if (end == std::string_view::npos) return std::nullopt;
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end + 2);
  }
  if (lines.size() != 1 + std::size(mark_fields) || lines[0] != mark_heading) return std::nullopt;
  std::string_view values[std::size(mark_fields)];
  for (std::size_t i = 0; i < std::size(mark_fields); ++i) {
    if (!lines[i + 1].starts_with(mark_fields[i])) return std::nullopt;
    values[i] = lines[i + 1].substr(mark_fields[i].size());
    if (!printable(values[i])) return std::nullopt;
  }
  const std::string_view pid = values[1];
  if (values[0].empty() || pid.empty() || pid.size() > 18 || pid.front() == '0') return std::nullopt;
  process_identity run;
  for (const char digit : pid) {
    if (digit < '0' || digit > '9') return std::nullopt;
    run.id = run.id * 10 + (digit - '0');
  }
  run.host = std::string(values[0]);
  run.start = std::string(values[2]);
  return run;
}

// Normal files of the folder besides the mark, as the folder is now.
bool holds_more_than_the_mark(dos_system& dos, std::string_view folder) {
  std::string host_folder;
  if (dos_to_host_path(dos, folder, host_folder)) dos.listings().forget_folder(host_folder);
  std::string pattern(folder);
  const bool ends_in_separator = !pattern.empty() && (pattern.back() == '\\' || pattern.back() == '/');
  if (!append_limited(pattern, ends_in_separator ? "*.*" : "\\*.*")) return true;
  find_record record;
  if (!probe_file(dos, pattern, record).found) return false;
  do {
    if (!is_run_mark_name(record.name)) return true;
  } while (find_next(dos, record) == 0);
  return false;
}

// Whether the files in the folder are what a run that has stopped left
// under its mark: a mark exactly as this program writes it, of a run on
// this host that is no longer there (not this process, no process of its
// id that started when it did). A mark with nothing in it is a run stopped
// as it made it, before anything was put beside it: its own when the
// folder holds nothing else and this run holds the folder's lock, which
// such a run held while it worked.
bool left_by_stopped_run(dos_system& dos, std::string_view folder, bool locked) {
  const std::optional<std::string> mark = read_run_mark(dos, folder);
  if (!mark) return false;
  if (mark->empty()) return locked && !holds_more_than_the_mark(dos, folder);
  const std::optional<process_identity> run = marked_run(*mark);
  if (!run) return false;
  const process_identity self = this_process();
  if (run->host != self.host) return false;  // its processes are not to be seen from here
  if (run->id == self.id && run->start == self.start) return false;
  return presence_on_this_host(*run) == process_presence::gone;
}

}  // namespace

step_status check_scratch_dir(dos_system& dos, std::string_view scratch_dir, bool locked) {
  std::string path(scratch_dir);
  if (step_status missing = find_scratch_dir(dos, path)) return missing;
  const std::string_view all_files = is_drive_specification(path) ? "*.*" : "\\*.*";
  std::string pattern = path;
  if (!append_limited(pattern, all_files)) return not_found(path, {{stop_reason::path_too_long, path + std::string(all_files)}});
  if (!probe_file(dos, pattern).found) return {};
  if (!left_by_stopped_run(dos, path, locked)) return stop_for(stop_reason::scratch_not_empty);
  empty_scratch_dir(dos, path);
  // Something that would not go (a read-only file): not empty, as before.
  if (probe_file(dos, pattern).found) return stop_for(stop_reason::scratch_not_empty);
  dos.out().write("Emptied the scratch folder a stopped run left\n");
  return {};
}

bool mark_scratch_dir(dos_system& dos, std::string_view scratch_dir) {
  char started[32] = "unknown";
  const std::time_t now = std::time(nullptr);
  if (const std::tm* local = std::localtime(&now)) std::strftime(started, sizeof started, "%Y-%m-%d %H:%M:%S", local);
  return write_run_mark(dos, scratch_dir, mark_text(this_process(), started));
}

std::string scratch_mark_path(std::string_view scratch_dir) { return run_mark_path(scratch_dir); }

void unmark_scratch_dir(dos_system& dos, std::string_view scratch_dir) {
  if (!holds_more_than_the_mark(dos, scratch_dir)) delete_file(dos, run_mark_path(scratch_dir));
}

namespace {

// The second readers' folder, which a reader killed with its unpacker
// leaves: what is in it belongs to no upload a later scan looks at.
void remove_readers_folder(dos_system& dos, std::string_view scratch_dir) {
  std::string path(scratch_dir);
  if (append_limited(path, "\\") && append_limited(path, reader_folder_name)) remove_folder_tree(dos, path);
}

}  // namespace

std::string scratch_part_name(std::size_t number, bool for_report) {
  char name[8];
  std::snprintf(name, sizeof name, "_%c%02zu", for_report ? 'R' : 'J', number % 100);
  return name;
}

void clear_check_files(dos_system& dos, std::string_view folder_path) {
  std::string pattern(folder_path);
  if (!append_or_say(dos.out(), pattern, "\\*.*")) return;
  find_record record;
  if (probe_file(dos, pattern, record).found) {
    const std::string folder = std::string(folder_path) + "\\";
    do {
      if (is_run_mark_name(record.name)) continue;  // the last to go
      std::string path;
      if (!with_found_name(dos.out(), folder, record, path)) return;
      delete_file(dos, path);
    } while (find_next(dos, record) == 0);
  }
  remove_readers_folder(dos, folder_path);
}

void empty_scratch_dir(dos_system& dos, std::string_view scratch_dir) {
  for (std::size_t number = 1; number <= max_scratch_parts; ++number) {
    for (const bool for_report : {false, true}) {
      std::string part(scratch_dir);
      if (!append_limited(part, "\\") || !append_limited(part, scratch_part_name(number, for_report))) continue;
      if (probe_entry(dos, part).found) remove_folder_tree(dos, part);
    }
  }
  clear_check_files(dos, scratch_dir);
  unmark_scratch_dir(dos, scratch_dir);
}

}  // namespace krondell
