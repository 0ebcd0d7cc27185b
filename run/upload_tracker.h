// Which uploads of the watched folders are complete: written, closed and
// left alone for a while. Fed the changes a folder watch reports and the
// files a look at the folders finds, it is asked, with each file's stamps
// as they are now, which are complete. It keeps no clock and reads no
// file: the caller hands it both, so a test can hand it its own.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "file_identity.h"
#include "folder_watch.h"

namespace krondell {

struct tracker_settings {
  /// How long a file's stamps must stay as they are before it counts as
  /// complete: at least the stamp tick of the file systems boards use (FAT,
  /// SMB: 2 s).
  std::int64_t settle_ms = 2000;
  /// The host says when a writer closes a file (folder_watch::reports_closes):
  /// one written to is then complete only once it is closed, however long
  /// the writer pauses.
  bool closes_reported = true;
};

class upload_tracker {
public:
  explicit upload_tracker(tracker_settings settings) : settings_(settings) {}

  /// A change a folder watch reported (lost and folder_gone ask the caller
  /// to look at the folders again, and change nothing here).
  void note(const folder_change& change, std::int64_t now_ms);
  /// A file a look at a folder found, of a history not known: complete once
  /// its stamps have stayed as they are. One known already is left as it is.
  void found(const std::string& path, std::int64_t now_ms);

  using stamp_reader = std::function<std::optional<file_identity>(const std::string& path)>;
  using writer_probe = std::function<bool(const std::string& path)>;
  /// The files complete now, in the order they came; each leaves the
  /// tracker (a later change brings it back). One no longer there (or no
  /// regular file) leaves it too. `held_open` says a writer still holds it.
  std::vector<std::string> take_complete(std::int64_t now_ms, const stamp_reader& stamp_of,
                                         const writer_probe& held_open);
  /// How long until a file may be complete; nothing when none is settling
  /// (there are only writers, or nothing).
  std::optional<std::int64_t> due_in(std::int64_t now_ms) const;
  /// Files known and not yet complete.
  std::size_t waiting() const { return uploads_.size(); }

private:
  struct upload {
    bool writing = false;
    std::optional<file_identity> seen;  // its stamps at the last look; none: not looked at since it changed
    std::int64_t since_ms = 0;          // when they were last seen to change
    std::uint64_t order = 0;
  };
  upload& entry(const std::string& path);
  void settle_afresh(upload& file, std::int64_t now_ms) const;

  tracker_settings settings_;
  std::unordered_map<std::string, upload> uploads_;
  std::uint64_t next_order_ = 0;
};

}  // namespace krondell
