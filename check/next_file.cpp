#include "next_file.h"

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
  const fresh_reads on_disk(dos);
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
                                             std::string_view upload, std::string& why, upload_refusal& refusal) {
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
  if (logged_files(log.dirs(), log.lines(dos)).logged(*index, path))
    return refuse(upload_refusal::checked_before, " was checked before");
  const classified_file kind = classify_upload(dos, setting, path);
  if (kind.kind == FileKind::none) return refuse(upload_refusal::kind_not_checked, " is of a kind that is not checked");
  return upload_candidate{path, kind};
}

step_result<std::optional<check_outcome>> check_named_upload(dos_system& dos, tool_runner& tools,
                                                              const check_setting& setting, const scanned_log& log,
                                                              std::string_view upload, bool from_hook) {
  std::string why;
  upload_refusal refusal = upload_refusal::none;
  if (const auto named = named_upload(dos, setting, log, upload, why, refusal)) {
    if (step_status failed = log.open_for_check(dos, "a+")) return *failed;
    return check_candidate(dos, tools, setting, log, *named);
  }
  if (from_hook && refusal == upload_refusal::not_a_file) {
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

std::size_t count_waiting(dos_system& dos, const check_setting& setting, const scanned_log& log) {
  const logged_files logged(log.dirs(), log.lines(dos));
  std::size_t waiting = 0;
  for (std::size_t index = 0; index < log.watched(); ++index) {
    const auto not_logged = [&](const std::string& path) { return !logged.logged(index, path); };
    walk_watched_dir(dos, log.dirs()[index], not_logged, [&](std::string path) {
      if (classify_upload(dos, setting, path).kind != FileKind::none) ++waiting;
      return true;
    });
  }
  return waiting;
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
