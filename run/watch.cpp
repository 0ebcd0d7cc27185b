#include "watch.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <unordered_set>

#include "background_program.h"
#include "check_record.h"
#include "dos_paths.h"
#include "dos_system.h"
#include "folder_watch.h"
#include "interrupt.h"
#include "next_file.h"
#include "private_clamd.h"
#include "retry_list.h"
#include "run_phases.h"
#include "scanned_log.h"
#include "stop_message.h"
#include "sysop_log.h"
#include "upload_copy.h"
#include "upload_tracker.h"
#include "verdict_answer.h"

namespace krondell {
namespace {

// A fresh look at DIRS.TXT and the folders this often: a folder added,
// and what no change told of (a link made into a folder), are seen then.
constexpr std::int64_t look_again_ms = 10 * 60 * 1000;
// The longest wait for a change when nothing settles.
constexpr std::int64_t idle_wait_ms = 60 * 1000;
// After a stop, the next try this much later.
constexpr std::int64_t retry_after_stop_ms = 10 * 1000;

std::int64_t steady_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

struct watch_totals {
  std::size_t checked = 0;
  std::size_t found = 0;
  std::size_t unchecked = 0;
};

// What a look at the board found: the folders to wait on and the uploads
// not yet checked (their host paths).
struct board_look {
  std::vector<std::string> folders;
  std::vector<std::string> waiting;
};

// A stop said on the console and, where the sysop's log is known, there
// too: a watch and a server's hook have no one at the console. The watch
// says the stop of a look at the board once, not at every try again
// (`last_said` holds the one said last).
void say_stop(dos_system& dos, const run_config& config, const run_holdings& holdings, const run_stop& stop,
              const std::string& upload, std::string* last_said = nullptr) {
  report_stop(dos, config, holdings, stop);
  dos.out().flush();  // the journal reads it now, not at the next check
  const std::string message = stop_message(stop.reason, stop.path);
  if (last_said != nullptr) {
    if (message == *last_said) return;
    *last_said = message;
  }
  if (message.empty() || config.sysop_log_path.empty()) return;
  const std::string what =
      upload.empty() ? "Krondelle's watch cannot look at the board" : "Krondelle did not check " + upload;
  write_sysop_note(dos, config.sysop_log_path, {what + ":", message, "it tries again every 10 seconds"});
}

std::vector<std::string> host_paths_of(dos_system& dos, const std::vector<std::string>& dos_paths) {
  std::vector<std::string> paths;
  for (const std::string& path : dos_paths) {
    std::string host;
    if (dos_to_host_path(dos, path, host)) paths.push_back(std::move(host));
  }
  return paths;
}

// The board as it is now, under the locks a run takes: the watched
// folders, handed to `wait_on` before the uploads are listed (so one that
// comes between is seen by both, never by neither), then the uploads not
// in the checked-files log; those on the retry list only when asked.
step_result<board_look> look_at_board(dos_system& dos, tool_runner& tools, const std::vector<std::string>& arguments,
                                      const run_options& options, bool with_retries,
                                      const std::function<step_status(const std::vector<std::string>&)>& wait_on,
                                      std::string& last_said) {
  run_config config;
  run_holdings holdings;
  // The watch lives on: what it read of the folders in an earlier round
  // may be out of date (DIRS.TXT put back, say).
  dos.listings().forget_all_folders();
  step_status stop = prepare_run(dos, tools, arguments, options, config, holdings, false);
  board_look look;
  if (!stop) {
    look.folders = host_paths_of(dos, config.dirs.watched);
    stop = wait_on(look.folders);
  }
  if (stop) {
    say_stop(dos, config, holdings, *stop, {}, &last_said);
    return *stop;
  }
  last_said.clear();
  const scanned_log log(config.log_path, config.dirs);
  std::vector<std::string> waiting = waiting_uploads(dos, config.for_check(), log);
  if (!with_retries) {
    const std::vector<std::string> listed = retry_list(config.scanned_dir).load(dos);
    const std::unordered_set<std::string> retried(listed.begin(), listed.end());
    waiting.erase(std::remove_if(waiting.begin(), waiting.end(),
                                 [&retried](const std::string& path) { return retried.count(path) != 0; }),
                  waiting.end());
  }
  look.waiting = host_paths_of(dos, waiting);
  dos.listings().save_listing_cache();  // while the folders are still locked
  return look;
}

// One run that checks `upload` alone; its outcome when it made a check.
std::optional<check_outcome> check_upload(dos_system& dos, tool_runner& tools,
                                          const std::vector<std::string>& arguments, const std::string& upload,
                                          const run_options& options) {
  run_config config;
  run_holdings holdings;
  dos.listings().forget_all_folders();  // the folders as they are now, as a run of its own reads them
  const std::vector<std::string> run = {arguments[0], arguments[1], arguments[2], upload};
  checked_upload checked = run_phases(dos, tools, run, options, config, holdings, {false, nullptr});
  dos.listings().save_listing_cache();  // while the folders are still locked
  if (!checked.ok()) {
    say_stop(dos, config, holdings, checked.stop(), upload);
    return std::nullopt;
  }
  return checked.value();
}

void count(watch_totals& totals, const check_outcome& outcome) {
  ++totals.checked;
  const check_verdict verdict = outcome.verdict();
  if (verdict == check_verdict::possible_virus) ++totals.found;
  if (verdict != check_verdict::clean && verdict != check_verdict::possible_virus) ++totals.unchecked;
}

// The watch's state between its rounds.
class watcher {
public:
  watcher(dos_system& dos, tool_runner& tools, const std::vector<std::string>& arguments, const run_options& options)
      : dos_(dos),
        tools_(tools),
        arguments_(arguments),
        options_(options),
        tracker_({options.settle_ms, folder_watch::reports_closes()}) {}

  // Until stopped. A look at the board that stops (a folder missing, the
  // chain file gone) is tried again a while later, the watch going on.
  void run() {
    while (!interrupt_requested()) {
      if (steady_ms() >= look_due_ms_ && !look()) look_due_ms_ = steady_ms() + retry_after_stop_ms;
      wait_for_changes();
      check_complete();
    }
  }

  const watch_totals& totals() const { return totals_; }

private:
  // A new watch on the folders, then the uploads waiting; the changes the
  // last watch had not handed on yet are taken first.
  bool look() {
    std::unique_ptr<folder_watch> started;
    const auto wait_on = [&](const std::vector<std::string>& folders) -> step_status {
      std::string why;
      started = folder_watch::start(folders, why);
      if (started) return {};
      dos_.out().printf("Cannot watch the upload folders: %s\n", why.c_str());
      return stop_for(stop_reason::not_found, why);
    };
    step_result<board_look> board = look_at_board(dos_, tools_, arguments_, options_, !watch_, wait_on, last_said_);
    if (!board.ok()) return false;
    const std::int64_t now = steady_ms();
    if (watch_) take_changes(0);
    watch_ = std::move(started);
    for (const std::string& path : board.value().waiting) tracker_.found(path, now);
    if (!looked_) {
      dos_.out().printf("Watching %zu folders, %zu uploads waiting\n", board.value().folders.size(),
                        board.value().waiting.size());
      dos_.out().flush();
    }
    looked_ = true;
    look_due_ms_ = now + look_again_ms;
    return true;
  }

  // Changes for as long as nothing settles (a signal cuts the wait short);
  // with no watch yet, the time until the next look.
  void wait_for_changes() {
    const std::int64_t now = steady_ms();
    if (!watch_) {
      for (std::int64_t at = now; at < look_due_ms_ && !interrupt_requested(); at = steady_ms())
        pause_for(std::chrono::milliseconds(std::min<std::int64_t>(200, look_due_ms_ - at)));
      return;
    }
    std::int64_t wait = std::min(tracker_.due_in(now).value_or(idle_wait_ms), look_due_ms_ - now);
    wait = std::clamp<std::int64_t>(wait, 0, idle_wait_ms);
    take_changes(static_cast<int>(wait));
  }

  void take_changes(int wait_ms) {
    std::vector<folder_change> changes;
    if (!watch_ || !watch_->wait(wait_ms, changes)) look_due_ms_ = 0;
    const std::int64_t now = steady_ms();
    for (const folder_change& change : changes) {
      // Changes the host dropped, or a folder gone: the board is looked at again.
      if (change.what == folder_change::kind::lost || change.what == folder_change::kind::folder_gone) look_due_ms_ = 0;
      tracker_.note(change, now);
    }
  }

  // The uploads complete now, one check each, in the order they came.
  void check_complete() {
    const std::vector<std::string> complete =
        tracker_.take_complete(steady_ms(), host_identity_now, folder_watch::open_for_writing);
    for (const std::string& upload : complete) {
      // Those not reached wait outside the log: the next start finds them.
      if (interrupt_requested()) return;
      if (const std::optional<check_outcome> outcome = check_upload(dos_, tools_, arguments_, upload, options_)) {
        count(totals_, *outcome);
        dos_.out().printf("\n[%zu] %s: %s%s\n", totals_.checked, outcome->upload.c_str(),
                          record_verdict(*outcome, outcome->findings).c_str(),
                          outcome->quarantined_to.empty() ? "" : (", moved to " + outcome->quarantined_to).c_str());
        dos_.out().flush();
      }
    }
  }

  dos_system& dos_;
  tool_runner& tools_;
  const std::vector<std::string>& arguments_;
  const run_options& options_;
  upload_tracker tracker_;
  std::unique_ptr<folder_watch> watch_;
  std::int64_t look_due_ms_ = 0;
  bool looked_ = false;
  std::string last_said_;  // the stop of a look said last
  watch_totals totals_;
};

// The one upload a server's hook names, checked alone; why, in the
// sysop's log, when it is not.
int check_named(dos_system& dos, tool_runner& tools, const std::vector<std::string>& arguments,
                const run_options& options) {
  const std::optional<check_outcome> outcome = check_upload(dos, tools, arguments, arguments[3], options);
  if (!outcome) return verdict_unchecked;
  return answer_for(*outcome, arguments[3]).status;
}

}  // namespace

int run_watch(dos_system& dos, tool_runner& programs, const std::vector<std::string>& arguments,
              const run_options& options) {
  run_options watching = options;
  if (arguments.size() > 3) {
    watching.naming = named_use::told;
    return check_named(dos, programs, arguments, watching);
  }
  watching.naming = named_use::alone;
  catch_interrupts();
  // The signatures loaded once for as long as the watch runs, by a clamd
  // when none is there; stopped when it ends.
  backlog_tool_runner tools(dos, programs);
  watcher watch(dos, tools, arguments, watching);
  watch.run();
  tools.stop();
  const watch_totals& totals = watch.totals();
  dos.out().printf("\nWatch stopped, the check under way finished first: %zu checked, %zu found, %zu not checked\n",
                   totals.checked, totals.found, totals.unchecked);
  return 0;
}

}  // namespace krondell
