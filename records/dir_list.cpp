#include "dir_list.h"

#include <algorithm>

#include "dos_paths.h"
#include "dos_probes.h"
#include "dos_system.h"
#include "fixed_string.h"
#include "text_file.h"

namespace krondell {
namespace {

constexpr std::string_view dirs_file = "DIRS.TXT";

dir_line_fate probe_fate(dos_system& dos, std::string_view dir) {
  const probe_result probed = probe_entry(dos, dir);
  if (probed.found) return dir_line_fate::accepted;
  return probed.critical_error ? dir_line_fate::kept : dir_line_fate::dropped;
}

std::string_view without_end_slashes(std::string_view line) {
  while (line.size() > 1 && (line.back() == '/' || line.back() == '\\')) line.remove_suffix(1);
  return line;
}

// The folder a line names read as a host path, when a mapped drive holds
// it: "/srv/bbs/files" is C:\FILES with C=/srv/bbs. A drive's root is no
// folder of uploads this way: "C:\" has no room for a separator of its own
// before an upload's name.
std::optional<std::string> dos_path_of_host_line(dos_system& dos, std::string_view line) {
  std::string as_dos;
  if (!host_to_dos_path(dos, without_end_slashes(line), as_dos) || as_dos.back() == '\\') return std::nullopt;
  return as_dos;
}

// The folder a line names read as a DOS path ("../files/uploads"), as a
// DOS path on the drive that holds it.
std::optional<std::string> dos_path_of_dos_line(dos_system& dos, std::string_view line) {
  std::string host_folder;
  std::string as_dos;
  if (!dos_to_host_path(dos, line, host_folder) || !host_to_dos_path(dos, host_folder, as_dos)) return std::nullopt;
  return as_dos;
}

// Whether the line, read as a DOS path as it always was, names the folder
// at `as_dos`: then the log may hold uploads under the line upper-cased.
bool dos_line_names(dos_system& dos, std::string_view line, std::string_view as_dos) {
  std::string by_line;
  std::string by_dos;
  return probe_fate(dos, line) == dir_line_fate::accepted && dos_to_host_path(dos, line, by_line) &&
         dos_to_host_path(dos, as_dos, by_dos) && by_line == by_dos;
}

dir_line_reading watched_as(dos_system& dos, std::string_view line, const std::string& as_dos) {
  dir_line_reading reading(dir_line_fate::accepted, dos_upper_text(as_dos));
  if (dos_line_names(dos, line, as_dos)) reading.former = dos_upper_text(line);
  return reading;
}

// An absolute host path (no drive letter): one on a mapped drive is taken
// through the drive map, as arguments are; else it is read as a DOS path
// from the current drive's root, as it always was. Either way it is watched
// as a DOS path with its drive. One that names nothing and lies on no
// mapped drive is kept in the list, and the sysop told: the drive map is
// to name its drive.
dir_line_reading read_host_line(dos_system& dos, std::string_view line) {
  if (const std::optional<std::string> as_dos = dos_path_of_host_line(dos, line)) {
    const dir_line_fate fate = probe_fate(dos, *as_dos);
    if (fate == dir_line_fate::accepted) return watched_as(dos, line, *as_dos);
    if (fate == dir_line_fate::kept) return fate;
  }
  const dir_line_fate fate = probe_fate(dos, line);
  if (fate == dir_line_fate::accepted) {
    const std::optional<std::string> as_dos = dos_path_of_dos_line(dos, line);
    return as_dos ? watched_as(dos, line, *as_dos) : dir_line_reading(fate);
  }
  if (fate == dir_line_fate::dropped && off_every_drive(dos, line)) {
    dos.out().printf("DIRS.TXT: %.*s is on no drive KRONDELL_DRIVES maps: not watched\n", static_cast<int>(line.size()),
                     line.data());
    return dir_line_fate::kept;
  }
  return fate;
}

// A DOS path written with '/' ("../files/uploads", "C:/FILES"): watched as
// written but for its separators. A relative one stays relative, so a board
// whose folders are named from its home folder still works when moved.
dir_line_reading read_dos_line_with_slashes(dos_system& dos, std::string_view line) {
  const dir_line_fate fate = probe_fate(dos, line);
  if (fate != dir_line_fate::accepted) return fate;
  std::string with_backslashes = dos_upper_text(line);
  std::replace(with_backslashes.begin(), with_backslashes.end(), '/', '\\');
  dir_line_reading reading(fate, std::move(with_backslashes));
  reading.former = dos_upper_text(line);
  return reading;
}

dir_line_reading read_dir_line(dos_system& dos, std::string_view line) {
  if (!written_with_slashes(line)) return probe_fate(dos, line);
  return host_path_without_drive(line) ? read_host_line(dos, line) : read_dos_line_with_slashes(dos, line);
}

step_status rewrite_dirs_file(dos_system& dos, const std::string& text) {
  auto replacement = file_replacement::begin(dos, dirs_file);
  if (!replacement) return stop_for(stop_reason::write_failed, std::string(dirs_file));
  replacement->write(text);
  if (replacement->commit() == file_replacement::outcome::failed)
    return stop_for(stop_reason::write_failed, std::string(dirs_file));
  return {};
}

// Room for a log line's text: a read takes 79 characters and its newline.
constexpr std::size_t log_line_room = path_size - 2;

}  // namespace

bool written_with_slashes(std::string_view line) {
  return line.find('/') != std::string_view::npos;
}

namespace {

// Whether a text is an upper-cased one, case aside: without a copy, as each
// line of a long log is looked at.
bool same_upper_cased(std::string_view text, std::string_view upper) {
  return text.size() == upper.size() &&
         std::equal(text.begin(), text.end(), upper.begin(), [](char a, char b) { return dos_upper(a) == b; });
}

}  // namespace

namespace {

// The former text a log line's folder is, or nullptr.
const former_dir_text* former_of(std::string_view folder, const former_dir_texts& formers) {
  for (const former_dir_text& form : formers)
    if (same_upper_cased(folder, form.former)) return &form;
  return nullptr;
}

// The line under its folder's watched text, or as it is when it would not fit.
std::string under_watched_text(std::string_view line, std::size_t separator, const former_dir_text* form) {
  const std::string_view text = without_newline(line);
  if (form == nullptr || form->watched.size() + text.size() - separator > log_line_room) return std::string(line);
  return form->watched + std::string(line.substr(separator));
}

}  // namespace

std::string with_watched_text(std::string_view line, const former_dir_texts& formers) {
  const std::size_t separator = without_newline(line).rfind('\\');
  if (separator == std::string_view::npos) return std::string(line);
  return under_watched_text(line, separator, former_of(line.substr(0, separator), formers));
}

std::string watched_text_reader::line(std::string_view line) {
  const std::size_t separator = without_newline(line).rfind('\\');
  if (separator == std::string_view::npos) return std::string(line);
  const std::string_view folder = line.substr(0, separator);
  if (!known_ || folder != folder_) {
    folder_ = folder;
    form_ = former_of(folder, formers_);
    known_ = true;
  }
  return under_watched_text(line, separator, form_);
}

namespace {

// A line watched under its own text is written back upper-cased; one
// watched under another (a host path taken through the drive map) as the
// sysop wrote it, which stays the path they know.
void accept(dir_table_plan& plan, std::string_view line, const dir_line_reading& reading) {
  if (reading.watched_as.empty()) {
    plan.dirs.push_back(dos_upper_text(line));
    plan.rewritten += plan.dirs.back() + "\n";
    return;
  }
  plan.dirs.push_back(reading.watched_as);
  plan.rewritten += std::string(line) + "\n";
  const bool known = std::find(plan.formers.begin(), plan.formers.end(),
                               former_dir_text{reading.former, reading.watched_as}) != plan.formers.end();
  if (!reading.former.empty() && reading.former != reading.watched_as && !known)
    plan.formers.push_back({reading.former, reading.watched_as});
}

}  // namespace

dir_table_plan plan_dir_table(std::string_view text, const std::function<dir_line_reading(std::string_view)>& read) {
  dir_table_plan plan;
  std::size_t at = 0;
  std::string piece;
  bool ended = false;  // by an empty line or the end, not by the limit
  while (plan.dirs.size() < max_watched_dirs) {
    if (!next_piece(text, at, piece)) {
      ended = true;
      break;
    }
    if (piece.front() == '\n') {
      plan.rewritten += "\n";
      ended = true;
      break;
    }
    const std::string_view entry = without_newline(piece);
    const dir_line_reading reading = read(entry);
    switch (reading.fate) {
      case dir_line_fate::accepted: accept(plan, entry, reading); break;
      case dir_line_fate::kept: plan.rewritten += std::string(entry) + "\n"; break;
      case dir_line_fate::dropped: break;
    }
  }
  plan.rewritten += text.substr(at);
  // What the list holds past the limit, up to its empty line.
  for (std::size_t beyond = at; !ended && next_piece(text, beyond, piece) && piece.front() != '\n';)
    plan.beyond_limit.push_back(dos_upper_text(without_newline(piece)));
  return plan;
}

step_result<dir_list> load_dir_table(dos_system& dos) {
  dos.out().write_open("Reading directories ...");
  auto file = text_file::open(dos, dirs_file, "r");
  if (!file) return stop_for(stop_reason::no_dirs_file);
  const std::string text = read_rest(*file);
  file->close();
  dir_table_plan plan = plan_dir_table(text, [&dos](std::string_view line) { return read_dir_line(dos, line); });
  if (plan.dirs.empty()) return stop_for(stop_reason::no_dirs);
  if (step_status failed = rewrite_dirs_file(dos, plan.rewritten)) return *failed;
  if (!plan.beyond_limit.empty())
    dos.out().printf("\nDIRS.TXT: %zu folders past the first %zu are not watched\n", plan.beyond_limit.size(),
                     max_watched_dirs);
  return dir_list{std::move(plan.dirs), std::move(plan.beyond_limit), std::move(plan.formers)};
}

}  // namespace krondell
