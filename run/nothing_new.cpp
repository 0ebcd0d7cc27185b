#include "nothing_new.h"

#include <algorithm>
#include <cstdio>
#include <unordered_set>

#include "dos_paths.h"
#include "dos_probes.h"
#include "host_paths.h"
#include "listing_cache.h"
#include "regular_file.h"
#include "text_file.h"

namespace krondell {
namespace {

constexpr std::size_t note_read_max = 4 * 1024 * 1024;

bool same_stamp(const std::optional<listing_stamp>& a, const std::optional<listing_stamp>& b) {
  if (!a || !b) return a.has_value() == b.has_value();
  return a->device == b->device && a->inode == b->inode && a->modified_ns == b->modified_ns &&
         a->changed_ns == b->changed_ns;
}

bool contains(const std::vector<std::string>& folders, const std::string& folder) {
  return std::find(folders.begin(), folders.end(), folder) != folders.end();
}

std::vector<std::string> drive_roots(const dos_system& dos) {
  std::vector<std::string> roots;
  for (char letter = 'A'; letter <= 'Z'; ++letter) roots.push_back(dos.drives().drive_root(letter));
  return roots;
}

// The host path of a DOS path, or none.
std::optional<std::string> host_of(dos_system& dos, std::string_view dos_path) {
  std::string host;
  if (!dos_to_host_path(dos, dos_path, host)) return std::nullopt;
  return host;
}

// The note's text, its line ends as written (CR LF) or not.
std::optional<nothing_new_note> read_note(const std::string& host_path) {
  regular_open outcome = regular_open::ok;
  const file_stream file = open_regular_for_reading(host_path, outcome);
  if (!file) return std::nullopt;
  std::string text;
  char chunk[64 * 1024];
  while (const std::size_t got = std::fread(chunk, 1, sizeof chunk, file.get())) {
    if (text.size() + got > note_read_max) return std::nullopt;
    text.append(chunk, got);
  }
  std::erase(text, '\r');
  return parse_note(text);
}

using folder_set = std::unordered_set<std::string>;

// The folders passed through on the way to a watched one that are not
// watched themselves: the watched folder's own stamps and where it
// resolves to are what the pass rests on (/tmp, above a board, changes all
// the time).
folder_set folders_above(const std::vector<std::string>& watched) {
  folder_set above;
  for (const std::string& folder : watched) {
    std::string parent = host::parent_folder(folder);
    while (!parent.empty() && parent != folder && above.insert(parent).second) {
      const std::string next = host::parent_folder(parent);
      if (next == parent) break;
      parent = next;
    }
  }
  for (const std::string& folder : watched) above.erase(folder);
  return above;
}

folder_set paths_of(const std::vector<stamped_path>& folders) {
  folder_set paths;
  for (const stamped_path& folder : folders) paths.insert(folder.host_path);
  return paths;
}

}  // namespace

std::optional<note_place> note_place_for(dos_system& dos, const run_config& config) {
  note_place place;
  place.note_path = config.scanned_dir + "\\" + std::string(nothing_new_note_name);
  const auto scanned = host_of(dos, config.scanned_dir);
  const auto log = host_of(dos, config.log_path);
  const auto chain = host_of(dos, config.chain_folder);
  const auto scratch = host_of(dos, config.scratch_dir);
  if (!scanned || !log || !chain || !scratch || place.note_path.size() > max_dos_path) return std::nullopt;
  place.log_host = *log;
  place.note_host = host::join_path(*scanned, std::string(nothing_new_note_name));
  place.retry_host = host::join_path(*scanned, "KRONDELL.ERR");
  if (const auto retry = host_of(dos, config.scanned_dir + "\\KRONDELL.ERR")) place.retry_host = *retry;
  place.own_folders = {dos.drives().current_folder(), *chain, host::parent_folder(*scanned), *scanned, *scratch};
  for (const std::string& dir : config.dirs.watched) {
    const auto folder = host_of(dos, dir);
    if (!folder || contains(place.own_folders, *folder)) return std::nullopt;
    place.watched.push_back(*folder);
  }
  place.key = board_key(config.log_path, config.dirs, drive_roots(dos), dos.drives().current_folder());
  return place;
}

noted_board board_as_noted(dos_system& dos, const note_place& place) {
  const std::optional<nothing_new_note> note = read_note(place.note_host);
  if (!note || note->key != place.key || note->watched != place.watched) return {};
  if (!stamp_holds(note->log, dos.listings().file_stamp_now(place.log_host))) return {};
  const std::optional<listing_stamp> retry = dos.listings().file_stamp_now(place.retry_host);
  if (note->retry_list ? !stamp_holds(*note->retry_list, retry) : retry.has_value()) return {};
  noted_board board;
  for (const stamped_path& folder : note->folders)
    if (stamp_holds(folder.stamp, dos.listings().folder_stamp_now(folder.host_path))) board.holding.push_back(folder);
  board.whole = board.holding.size() == note->folders.size();
  const folder_set holding = paths_of(board.holding);
  for (const std::string& folder : place.watched) board.unchanged.push_back(holding.count(folder) != 0);
  return board;
}

pass_start start_pass(dos_system& dos, const note_place& place) {
  dos.listings().start_consulting();
  return {dos.listings().file_stamp_now(place.log_host), dos.listings().file_stamp_now(place.retry_host)};
}

void note_nothing_new(dos_system& dos, const note_place& place, const pass_start& start, const noted_board& noted) {
  if (!start.log) return;
  const std::optional<listing_stamp> log = dos.listings().file_stamp_now(place.log_host);
  const std::optional<listing_stamp> retry = dos.listings().file_stamp_now(place.retry_host);
  if (!same_stamp(log, start.log) || !same_stamp(retry, start.retry_list)) return;
  nothing_new_note note;
  note.key = place.key;
  note.log = *log;
  note.retry_list = retry;
  note.watched = place.watched;
  if (!listing_settled(note.log) || (retry && !listing_settled(*retry))) return;
  const folder_set above = folders_above(place.watched);
  for (const auto& [folder, stamp, fresh_looks, hides_entries] : dos.listings().consulted_folders()) {
    if (contains(place.own_folders, folder) || above.count(folder) != 0) continue;
    if (fresh_looks != 0 || hides_entries || !stamp || !stamp_holds(*stamp, dos.listings().folder_stamp_now(folder)))
      return;
    note.folders.push_back({folder, *stamp});
  }
  folder_set noted_now = paths_of(note.folders);
  for (const stamped_path& held : noted.holding)
    if (noted_now.insert(held.host_path).second) note.folders.push_back(held);
  // Every watched folder is among them: the pass listed each one, or it is
  // as the last note found it.
  for (const std::string& folder : place.watched)
    if (noted_now.count(folder) == 0) return;
  std::sort(note.folders.begin(), note.folders.end(),
            [](const stamped_path& a, const stamped_path& b) { return a.host_path < b.host_path; });
  const std::optional<std::string> text = note_text(note);
  if (!text) return;
  if (auto replacement = file_replacement::begin(dos, place.note_path)) {
    replacement->write(*text);
    replacement->commit();
  }
}

}  // namespace krondell
