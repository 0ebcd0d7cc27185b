// Changes to the entries of a few folders as the host reports them, so a
// watch need not read the folders again and again: inotify on Linux,
// ReadDirectoryChangesW on Windows. host_posix.cpp and host_win32.cpp
// implement it.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace krondell {

/// What happened to one entry of a watched folder.
struct folder_change {
  enum class kind {
    written,      // its bytes changed (a write, a truncation)
    closed,       // a writer closed it (reported on Linux only)
    arrived,      // it was moved or renamed into the folder, whole
    created,      // an entry of that name was made (a writer opened it, or a link was made)
    removed,      // it left the folder (deleted, or moved out)
    lost,         // the host dropped changes (its queue ran over): every folder is to be read again
    folder_gone,  // a watched folder itself was removed or moved
  };
  kind what = kind::lost;
  std::string folder;  // as given to start
  std::string name;    // the entry's host name; empty for lost and folder_gone
  bool operator==(const folder_change&) const = default;
};

class folder_watch {
public:
  /// Starts watching the folders (host paths); nullptr, and `why`, when
  /// the host cannot watch one of them.
  static std::unique_ptr<folder_watch> start(const std::vector<std::string>& folders, std::string& why);
  /// Whether the host says when a writer closes a file (Linux): a file
  /// written to is then complete only once it is closed. Elsewhere only
  /// its stamps, and whether a writer still holds it open, tell.
  static bool reports_closes();
  /// Whether another process holds the file open for writing, where the
  /// host can tell (Windows: it cannot be opened denying writers); false
  /// where it cannot.
  static bool open_for_writing(const std::string& path);

  ~folder_watch();
  folder_watch(const folder_watch&) = delete;
  folder_watch& operator=(const folder_watch&) = delete;

  /// Adds the changes reported since the last call to `changes`, waiting
  /// up to timeout_ms for the first (0: no wait); an interrupt or terminate
  /// signal ends the wait early. False when the watch itself failed.
  bool wait(int timeout_ms, std::vector<folder_change>& changes);

  struct state;  // the host's
  explicit folder_watch(std::unique_ptr<state> held);

private:
  std::unique_ptr<state> state_;
};

}  // namespace krondell
