/*
 * Keeps the host folder behind each drive letter together with what has been learned since:
 * readiness, the current folder and drive, and resolved DOS folders. These are filled in on demand
 * and then reused. Readiness and resolved folders can be forgotten; the current folder and drive
 * stay as first found.
 */
#include "drive_map.h"

#include "fixed_string.h"
#include "host.h"

namespace krondell {

std::array<std::string, 26> parse_drive_map(std::string_view text) {
  std::array<std::string, 26> drives;
  std::size_t start = 0;
  bool any = false;
  while (start <= text.size()) {
    std::size_t end = text.find(';', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view item = text.substr(start, end - start);
    // Items that don't fit the form are skipped silently. When a letter is repeated, the later
    // item wins.
    if (item.size() >= 3 && item[1] == '=' && host::is_absolute_path(item.substr(2))) {
      const char letter = dos_upper(item[0]);
      if (letter >= 'A' && letter <= 'Z') {
        drives[letter - 'A'] = host::without_trailing_separators(item.substr(2));
        any = true;
      }
    }
    start = end + 1;
  }
  return any ? drives : host::default_drive_roots();
}

drive_map::drive_map(std::array<std::string, 26> drives) : drives_(std::move(drives)) {}

void drive_map::raise_critical_error(unsigned error_code) {
  if (critical_) critical_(0, error_code, nullptr);
}

const std::string& drive_map::drive_root(char letter) const {
  // The result is a reference, so the empty answer needs a string that outlives the call.
  static const std::string none;
  const char upper = dos_upper(letter);
  if (upper < 'A' || upper > 'Z') return none;
  return drives_[upper - 'A'];
}

bool drive_map::drive_ready(char letter) {
  const char upper = dos_upper(letter);
  if (upper < 'A' || upper > 'Z' || drives_[upper - 'A'].empty()) return false;
  std::int8_t& state = drive_state_[upper - 'A'];
  // The host is probed once and the answer kept until forget_readiness, but the error below is
  // raised on every call for a drive that failed. An unmapped letter returns false earlier,
  // without an error.
  if (state == 0) state = host::probe_root(drives_[upper - 'A']) == host::access::ok ? 1 : -1;
  if (state < 0) raise_critical_error(critical::drive_not_ready);
  return state > 0;
}

const std::string& drive_map::current_folder() {
  if (current_folder_.empty()) current_folder_ = host::current_folder();
  return current_folder_;
}

char drive_map::current_drive() {
  if (current_drive_ != 0) return current_drive_;
  const std::string& here = current_folder();
  std::size_t best = 0;
  current_drive_ = 'C';
  for (int i = 0; i < 26; ++i) {
    const std::string& root = drives_[i];
    if (root.empty() || !host::is_within(here, root)) continue;
    // With C=/srv and D=/srv/bbs, a current folder of /srv/bbs/work fits both, and D wins with 8
    // characters against 4. On equal lengths the earlier letter stays.
    if (root.size() > best) {  // the deepest root, as roots carry no trailing separator
      best = root.size();
      current_drive_ = static_cast<char>('A' + i);
    }
  }
  return current_drive_;
}

const resolved_folder* drive_map::resolved(std::string_view dos_folder) const {
  const auto found = resolved_.find(std::string(dos_folder));
  // The pointer survives later insertions, as unordered_map does not move its elements, but not
  // forget_resolved.
  return found == resolved_.end() ? nullptr : &found->second;
}

void drive_map::remember_resolved(std::string_view dos_folder, resolved_folder folder) {
  resolved_.insert_or_assign(std::string(dos_folder), std::move(folder));
}

}  // namespace krondell
