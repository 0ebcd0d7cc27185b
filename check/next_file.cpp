#include "next_file.h"

#include <algorithm>

#include "check_record.h"
#include "dir_search.h"
#include "dos_paths.h"
#include "dos_probes.h"
#include "dos_system.h"
#include "logged_files.h"
#include "retry_list.h"
#include "scanned_log.h"
#include "sysop_log.h"

namespace krondell {
namespace {

using checked = step_result<std::optional<check_outcome>>;

checked check_candidate(dos_system& dos, tool_runner& tools, const check_setting& setting, const scanned_log& log,
                        const upload_candidate& candidate) {
  step_result<check_outcome> outcome = check_file(dos, tools, setting, log, candidate.path, candidate.kind);
  if (!outcome.ok()) return outcome.stop();
  return std::optional<check_outcome>(std::move(outcome.value()));
}

}  // namespace

retry_order order_of(const std::vector<std::string>& retry_paths) {
  retry_order order;
  for (std::size_t i = 0; i < retry_paths.size(); ++i) order.emplace(retry_paths[i], i);
  return order;
}

bool upload_chooser::offer(std::size_t dir_index, const std::string& path) {
  if (fresh_) return true;
  if (logged_.logged(dir_index, path)) return false;
  upload_candidate file{path, kind_of_(path)};
  if (file.kind.kind == FileKind::none) return false;
  const auto listed = retries_.find(file.path);
  if (listed == retries_.end()) {
    fresh_ = std::move(file);
    return true;
  }
  if (!earliest_retry_ || listed->second < earliest_retry_->first) earliest_retry_ = {listed->second, std::move(file)};
  return false;
}

std::optional<upload_candidate> upload_chooser::choice() const {
  if (fresh_) return fresh_;
  if (earliest_retry_) return earliest_retry_->second;
  return std::nullopt;
}

std::optional<upload_candidate> choose_next_upload(const std::vector<folder_files>& folders,
                                                   const logged_files& logged, const retry_order& retries,
                                                   const kind_of_file& kind_of) {
  upload_chooser chooser(logged, retries, kind_of);
  for (const folder_files& folder : folders)
    for (const std::string& path : folder.paths)
      if (chooser.offer(folder.dir_index, path)) return chooser.choice();
  return chooser.choice();
}

void walk_watched_dir(dos_system& dos, std::string_view dir, const std::function<bool(const std::string&)>& fresh,
                      const std::function<bool(std::string)>& visit) {
  std::string pattern(dir);
  if (!append_or_say(dos.out(), pattern, "\\*.*")) return;
  find_record record;
  if (!probe_file(dos, pattern, record).found) return;
  const std::string with_separator = std::string(dir) + "\\";
  do {
    std::string path;
    if (!with_found_name(dos.out(), with_separator, record, path)) return;
    if (!fresh(path) || !refresh_found(dos, record)) continue;
    if (!visit(std::move(path))) return;
  } while (find_next(dos, record) == 0);
}

step_result<std::optional<check_outcome>> find_next_file(dos_system& dos, tool_runner& tools,
                                                          const check_setting& setting, const scanned_log& log,
                                                          const unchanged_dirs& unchanged) {
  if (step_status failed = log.open_for_check(dos, "a+")) return *failed;
  const logged_files logged(log.dirs(), log.lines(dos), unchanged);
  const retry_order retries = order_of(retry_list(setting.scanned_dir).load(dos));
  // Directory by directory, so a new upload in the first one is checked
  // without listing the rest.
  const kind_of_file kind_of = [&](const std::string& path) { return classify_upload(dos, setting, path); };
  upload_chooser chooser(logged, retries, kind_of);
  bool chosen = false;
  for (std::size_t index = 0; index < log.watched() && !chosen; ++index) {
    if (index < unchanged.size() && unchanged[index]) continue;
    const auto not_logged = [&](const std::string& path) { return !logged.logged(index, path); };
    walk_watched_dir(dos, log.dirs()[index], not_logged, [&](std::string path) {
      chosen = chooser.offer(index, path);
      return !chosen;
    });
  }
  if (const std::optional<upload_candidate> choice = chooser.choice())
    return check_candidate(dos, tools, setting, log, *choice);
  say_nothing_to_check(dos.out());
  return std::optional<check_outcome>();
}

void say_nothing_to_check(console& out) { out.write("No Compressed files found to scan\n"); }

namespace {

// The upload's folder and DOS name, from a DOS path or a host path. Just
// made, perhaps within the stamp tick of a listing kept from before, it is
// looked for on disk.
bool locate_upload(dos_system& dos, std::string_view upload, std::string& host_folder, std::string& dos_name) {
  const fresh_reads on_disk(dos.listings());
  resolved_path found = resolve_dos_path(dos, upload);
  std::string as_dos;
  if (found.status != resolve_status::found && host_to_dos_path(dos, upload, as_dos))
    found = resolve_dos_path(dos, as_dos);
  if (found.status != resolve_status::found || found.entry == nullptr ||
      (found.entry->attributes & attr::directory) != 0)
    return false;
  host_folder = found.folder;
  dos_name = found.entry->dos_name;
  return true;
}

// The watched directory whose folder is `host_folder`.
std::optional<std::size_t> watched_dir_of(dos_system& dos, const scanned_log& log, const std::string& host_folder) {
  for (std::size_t index = 0; index < log.watched(); ++index) {
    std::string dir_host;
    if (dos_to_host_path(dos, log.dirs()[index], dir_host) && dir_host == host_folder) return index;
  }
  return std::nullopt;
}

}  // namespace

std::optional<upload_candidate> named_upload(dos_system& dos, const check_setting& setting, const scanned_log& log,
                                             std::string_view upload, std::string& why, upload_refusal& refusal,
                                             std::string* logged_path) {
  std::string host_folder;
  std::string dos_name;
  const std::string shown(upload);
  const auto refuse = [&](upload_refusal reason, const char* text) {
    refusal = reason;
    why = shown + text;
    return std::nullopt;
  };
  refusal = upload_refusal::none;
  if (!locate_upload(dos, upload, host_folder, dos_name)) {
    if (off_every_drive(dos, upload)) return refuse(upload_refusal::not_watched, " is not in a watched folder");
    return refuse(upload_refusal::not_a_file, " is not a file");
  }
  const std::optional<std::size_t> index = watched_dir_of(dos, log, host_folder);
  if (!index) return refuse(upload_refusal::not_watched, " is not in a watched folder");
  const std::string path = log.dirs()[*index] + "\\" + dos_name;
  if (path.size() > max_dos_path) return refuse(upload_refusal::not_watched, " is not in a watched folder");
  if (logged_files(log.dirs(), log.lines(dos)).logged(*index, path)) {
    if (logged_path != nullptr) *logged_path = path;
    return refuse(upload_refusal::checked_before, " was checked before");
  }
  const classified_file kind = classify_upload(dos, setting, path);
  if (kind.kind == FileKind::none) return refuse(upload_refusal::kind_not_checked, " is of a kind that is not checked");
  return upload_candidate{path, kind};
}

namespace {

// How far back KRONDELL.JSONL is read for an upload's last record: tens of
// thousands of checks for one the log lists (not found there, it is taken
// as changed); the last few hundred for a check stopped a moment ago.
constexpr std::size_t records_of_logged = 8u << 20;
constexpr std::size_t records_of_stopped = 256u << 10;

// What KRONDELL.JSONL last recorded of an upload's host path, within its
// last `window` bytes.
std::optional<recorded_check> last_record(dos_system& dos, const check_setting& setting, const std::string& host,
                                          std::size_t window) {
  std::string records = setting.scanned_dir;
  if (!append_limited(records, "\\KRONDELL.JSONL")) return std::nullopt;
  find_record found;
  if (!probe_file(dos, records, found).found) return std::nullopt;
  const std::uint64_t from = found.size > window ? found.size - window : 0;
  return last_record_of(read_file_from(dos, records, from, window), host);
}

// The upload's host path and the digest of its bytes now.
std::optional<std::pair<std::string, std::string>> bytes_now(dos_system& dos, const std::string& path) {
  std::string host;
  if (!dos_to_host_path(dos, path, host)) return std::nullopt;
  const auto digest = host_file_digest(host);
  if (!digest) return std::nullopt;
  return std::make_pair(host, digest->first);
}

// An upload the log lists, written anew under its name since: taken out of
// the log to be checked again. Nothing, and why, when its bytes are those
// its last record names.
std::optional<upload_candidate> written_anew(dos_system& dos, const check_setting& setting, const scanned_log& log,
                                             const std::string& logged_path, std::string& why) {
  const auto now = bytes_now(dos, logged_path);
  if (!now) return std::nullopt;
  const std::optional<recorded_check> recorded = last_record(dos, setting, now->first, records_of_logged);
  if (recorded && recorded->sha256 == now->second) {
    why += ", as it is now";
    return std::nullopt;
  }
  if (log.forget(dos, logged_path)) return std::nullopt;
  const classified_file kind = classify_upload(dos, setting, logged_path);
  if (kind.kind == FileKind::none) return std::nullopt;
  return upload_candidate{logged_path, kind};
}

// A check that found an upload clean and was stopped before it reached
// the log (the record is written first): the log is given its line now,
// and the upload is not checked a second time. True when so; nothing when
// the log could not be written.
std::optional<bool> log_if_recorded_clean(dos_system& dos, tool_runner& tools, const check_setting& setting,
                                          const scanned_log& log, const std::string& path) {
  const auto now = bytes_now(dos, path);
  if (!now) return false;
  const std::optional<recorded_check> recorded = last_record(dos, setting, now->first, records_of_stopped);
  if (!recorded || recorded->sha256 != now->second || recorded->verdict != "clean") return false;
  dos.out().printf("%s was found clean, as it is now, by a check stopped before it could log it: it is logged\n",
                   path.c_str());
  if (log.open_for_check(dos, "a+") || log.record(dos, path) || log.sort(dos, tools) ||
      retry_list(setting.scanned_dir).forget(dos, path))
    return std::nullopt;
  return true;
}

}  // namespace

step_result<std::optional<check_outcome>> check_named_upload(dos_system& dos, tool_runner& tools,
                                                             const check_setting& setting, const scanned_log& log,
                                                             std::string_view upload, named_use use) {
  std::string why;
  std::string logged_path;
  upload_refusal refusal = upload_refusal::none;
  const bool alone = use == named_use::alone || use == named_use::told;
  std::optional<upload_candidate> named = named_upload(dos, setting, log, upload, why, refusal, &logged_path);
  if (!named && alone && refusal == upload_refusal::checked_before)
    named = written_anew(dos, setting, log, logged_path, why);
  if (named && alone) {
    const std::optional<bool> logged = log_if_recorded_clean(dos, tools, setting, log, named->path);
    if (!logged) return stop_for(stop_reason::write_failed, log.path());
    if (*logged) return std::optional<check_outcome>();
  }
  if (named) {
    if (step_status failed = log.open_for_check(dos, "a+")) return *failed;
    return check_candidate(dos, tools, setting, log, *named);
  }
  if (alone) {
    // Nothing else in its place: the watch and the server name each
    // upload they have.
    dos.out().printf("%s\n", why.c_str());
    // What the sysop is to put right; one the watch or another hook
    // checked, or took away, already is no news.
    const bool news = refusal == upload_refusal::not_watched || refusal == upload_refusal::kind_not_checked;
    if (use == named_use::told && news) {
      if (step_status failed = write_sysop_note(dos, setting.sysop_log_path, {why, "nothing was checked"}))
        return *failed;
    }
    return std::optional<check_outcome>();
  }
  if (use == named_use::hook && refusal == upload_refusal::not_a_file) {
    // Another upload checked in its place would be checked for the wrong
    // one: the board keeps what it was told of, the sysop reads why.
    const std::string shown(upload);
    run_stop stop = stop_for(stop_reason::upload_not_a_file, shown);
    if (step_status failed = write_sysop_note(dos, setting.sysop_log_path,
                                              {"Krondelle was given " + shown + ", which is not a file:",
                                               "nothing was checked. " + std::string(upload_cmd_advice)})) {
      failed->cause = {{stop.reason, stop.path}};
      return *failed;
    }
    return stop;
  }
  dos.out().printf("%s\n", why.c_str());
  return log.exists(dos) ? find_next_file(dos, tools, setting, log) : check_first_upload(dos, tools, setting, log);
}

std::vector<std::string> waiting_uploads(dos_system& dos, const check_setting& setting, const scanned_log& log) {
  const logged_files logged(log.dirs(), log.lines(dos));
  std::vector<std::string> waiting;
  for (std::size_t index = 0; index < log.watched(); ++index) {
    const auto not_logged = [&](const std::string& path) { return !logged.logged(index, path); };
    walk_watched_dir(dos, log.dirs()[index], not_logged, [&](std::string path) {
      if (classify_upload(dos, setting, path).kind != FileKind::none) waiting.push_back(std::move(path));
      return true;
    });
  }
  return waiting;
}

namespace {

bool is_zip_name(std::string_view path) { return dos_upper_text(extension_of(path)) == "ZIP"; }

}  // namespace

std::vector<upload_candidate> backlog_uploads(dos_system& dos, const check_setting& setting, const scanned_log& log,
                                              bool first_run) {
  const logged_files logged(log.dirs(), log.lines(dos));
  const retry_order retries = order_of(retry_list(setting.scanned_dir).load(dos));
  std::vector<upload_candidate> fresh;
  std::vector<std::pair<std::size_t, upload_candidate>> retried;
  for (std::size_t index = 0; index < log.watched(); ++index) {
    const auto not_logged = [&](const std::string& path) { return !logged.logged(index, path); };
    walk_watched_dir(dos, log.dirs()[index], not_logged, [&](std::string path) {
      upload_candidate file{std::move(path), {}};
      file.kind = classify_upload(dos, setting, file.path);
      if (file.kind.kind == FileKind::none) return true;
      if (const auto listed = retries.find(file.path); listed != retries.end())
        retried.emplace_back(listed->second, std::move(file));
      else
        fresh.push_back(std::move(file));
      return true;
    });
  }
  if (first_run) {
    const auto zip = std::find_if(fresh.begin(), fresh.end(),
                                  [](const upload_candidate& file) { return is_zip_name(file.path); });
    std::rotate(fresh.begin(), zip, zip == fresh.end() ? zip : zip + 1);
  }
  std::stable_sort(retried.begin(), retried.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [order, file] : retried) fresh.push_back(std::move(file));
  return fresh;
}

std::size_t count_waiting(dos_system& dos, const check_setting& setting, const scanned_log& log) {
  return waiting_uploads(dos, setting, log).size();
}

step_result<std::optional<check_outcome>> check_first_upload(dos_system& dos, tool_runner& tools,
                                                              const check_setting& setting, const scanned_log& log) {
  for (std::size_t index = 0; index < log.watched(); ++index) {
    const std::string& dir = log.dirs()[index];
    std::string pattern = dir;
    if (!append_limited(pattern, "\\*.ZIP")) continue;
    find_record record;
    if (!probe_file(dos, pattern, record).found) continue;
    std::string path;
    if (!with_found_name(dos.out(), dir + "\\", record, path)) return std::optional<check_outcome>();
    if (step_status failed = log.open_for_check(dos, "a")) return *failed;
    return check_candidate(dos, tools, setting, log, {path, classify_upload(dos, setting, path)});
  }
  // No ZIP anywhere: the first upload of any kind worth checking.
  std::optional<upload_candidate> first;
  for (std::size_t index = 0; index < log.watched(); ++index) {
    walk_watched_dir(dos, log.dirs()[index], [](const std::string&) { return true; }, [&](std::string path) {
      const classified_file kind = classify_upload(dos, setting, path);
      if (kind.kind != FileKind::none) first = upload_candidate{std::move(path), kind};
      return !first;
    });
    if (first) break;
  }
  if (!first) return std::optional<check_outcome>();
  if (step_status failed = log.open_for_check(dos, "a")) return *failed;
  return check_candidate(dos, tools, setting, log, *first);
}

}  // namespace krondell
