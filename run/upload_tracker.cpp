#include "upload_tracker.h"

#include <algorithm>

#include "host_paths.h"

namespace krondell {

upload_tracker::upload& upload_tracker::entry(const std::string& path) {
  const auto [found, made] = uploads_.try_emplace(path);
  if (made) found->second.order = next_order_++;
  return found->second;
}

void upload_tracker::settle_afresh(upload& file, std::int64_t now_ms) const {
  file.seen.reset();
  file.since_ms = now_ms;
}

void upload_tracker::note(const folder_change& change, std::int64_t now_ms) {
  using kind = folder_change::kind;
  if (change.what == kind::lost || change.what == kind::folder_gone || change.name.empty()) return;
  const std::string path = host::join_path(change.folder, change.name);
  switch (change.what) {
    case kind::removed: uploads_.erase(path); return;
    case kind::created:
    case kind::written: {
      // Where closes are told, a file written to waits for its close;
      // elsewhere each write starts its settling again.
      upload& file = entry(path);
      file.writing = settings_.closes_reported;
      settle_afresh(file, now_ms);
      return;
    }
    case kind::closed:
    case kind::arrived: {
      upload& file = entry(path);
      file.writing = false;
      settle_afresh(file, now_ms);
      return;
    }
    default: return;
  }
}

void upload_tracker::found(const std::string& path, std::int64_t now_ms) {
  if (uploads_.count(path) != 0) return;
  settle_afresh(entry(path), now_ms);
}

std::vector<std::string> upload_tracker::take_complete(std::int64_t now_ms, const stamp_reader& stamp_of,
                                                       const writer_probe& held_open) {
  std::vector<std::pair<std::uint64_t, std::string>> complete;
  for (auto at = uploads_.begin(); at != uploads_.end();) {
    upload& file = at->second;
    if (file.writing) {
      ++at;
      continue;
    }
    const std::optional<file_identity> now = stamp_of(at->first);
    if (!now) {
      at = uploads_.erase(at);
      continue;
    }
    if (file.seen != now) {
      file.seen = now;
      file.since_ms = now_ms;
    } else if (now_ms - file.since_ms >= settings_.settle_ms) {
      if (!held_open(at->first)) {
        complete.emplace_back(file.order, at->first);
        at = uploads_.erase(at);
        continue;
      }
      file.since_ms = now_ms;
    }
    ++at;
  }
  std::sort(complete.begin(), complete.end());
  std::vector<std::string> paths;
  paths.reserve(complete.size());
  for (auto& [order, path] : complete) paths.push_back(std::move(path));
  return paths;
}

std::optional<std::int64_t> upload_tracker::due_in(std::int64_t now_ms) const {
  std::optional<std::int64_t> soonest;
  for (const auto& [path, file] : uploads_) {
    if (file.writing) continue;
    const std::int64_t due = file.seen ? std::max<std::int64_t>(0, file.since_ms + settings_.settle_ms - now_ms) : 0;
    if (!soonest || due < *soonest) soonest = due;
  }
  return soonest;
}

}  // namespace krondell
