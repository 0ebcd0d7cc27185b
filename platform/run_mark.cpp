/*
 * Writes and reads back the small file by which a run claims a folder, and tells whether a
 * recorded process still runs. Both this_process and presence_on_this_host take start times from
 * host::process_start, so the two texts can be compared. The mark's text is the caller's business:
 * its bytes pass through unparsed.
 */
#include "run_mark.h"

#include <cstdio>

#include "fixed_string.h"
#include "dos_paths.h"
#include "dos_probes.h"
#include "dos_system.h"
#include "host.h"
#include "new_file.h"
#include "regular_file.h"

namespace krondell {
namespace {

// Printable characters only, so the name fits on one line of the mark.
std::string printable_host_name(std::string_view name) {
  std::string out;
  for (const char ch : name) out.push_back(ch > 0x20 && ch < 0x7F ? ch : '?');
  return out;
}

}  // namespace

bool is_run_mark_name(std::string_view dos_name) { return dos_upper_text(dos_name) == run_mark_name; }

process_identity this_process() {
  process_identity self;
  self.host = printable_host_name(host::machine_name());
  self.id = host::process_id();
  self.start = host::process_start(self.id).value_or(std::string());
  return self;
}

// The identity's host is not looked at, so the caller must have matched it to this machine first.
// Id 812 recorded with start A but now running with start B is gone; if either start is empty, the
// id alone decides.
process_presence presence_on_this_host(const process_identity& process) {
  const std::optional<std::string> start = host::process_start(process.id);
  if (!start) return process_presence::gone;
  // Both starts known and different: the id was given to another process.
  if (!start->empty() && !process.start.empty() && *start != process.start) return process_presence::gone;
  return process_presence::running;
}

std::string run_mark_path(std::string_view folder) {
  std::string path(folder);
  if (path.empty() || (path.back() != '\\' && path.back() != '/')) path.push_back('\\');
  path += run_mark_name;
  return path;
}

bool write_run_mark(dos_system& dos, std::string_view folder, std::string_view text) {
  const std::string path = run_mark_path(folder);
  std::string host_path;
  const bool placed = dos_to_host_path(dos, path, host_path);
  std::unique_ptr<new_file> mark = new_file::create(dos, path);
  if (!mark) return false;
  if (mark->write(text.data(), text.size()) && mark->close()) {
    // Just made: its stamp is the time on the scratch folder's file system.
    if (placed) dos.listings().take_file_clock(host_path);
    return true;
  }
  mark->discard();
  return false;
}

std::optional<std::string> read_run_mark(dos_system& dos, std::string_view folder) {
  const resolved_path mark = resolve_dos_path(dos, run_mark_path(folder));
  if (mark.status != resolve_status::found || mark.entry == nullptr) return std::nullopt;
  const std::string host_path = mark.host_path();
  // Reached through no link: where its links lead is where it is.
  const std::optional<std::string> real_folder = host::real_path(mark.folder);
  const std::optional<std::string> real_mark = host::real_path(host_path);
  // Both sides have the folder's links resolved, so a linked folder passes, but a mark that is
  // itself a link to another path does not.
  if (!real_folder || !real_mark || *real_mark != host::join_path(*real_folder, host::last_component(host_path)))
    return std::nullopt;
  regular_open outcome = regular_open::failed;
  const file_stream file = open_regular_for_reading(host_path, outcome);
  if (!file) return std::nullopt;
  // One byte of room past the limit: a read that fills all 1025 shows the file is too long without
  // reading the rest.
  std::string bytes(max_run_mark_size + 1, '\0');
  bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file.get()));
  if (bytes.size() > max_run_mark_size) return std::nullopt;
  return bytes;
}

}  // namespace krondell
