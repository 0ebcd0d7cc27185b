#include "backlog.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "dos_path_text.h"
#include "dos_paths.h"
#include "dos_probes.h"
#include "dos_system.h"
#include "file_check.h"
#include "interrupt.h"
#include "next_file.h"
#include "private_clamd.h"
#include "probes.h"
#include "retry_list.h"
#include "run_config.h"
#include "run_phases.h"
#include "scanned_log.h"

namespace krondell {

std::size_t backlog_jobs(std::size_t asked, std::size_t cores, std::size_t waiting) {
  const std::size_t wanted = asked != 0 ? asked : std::max<std::size_t>(cores, 1);
  return std::max<std::size_t>(1, std::min({wanted, waiting, max_scratch_parts}));
}

namespace {

using scan_variables = std::vector<std::pair<std::string, std::optional<std::string>>>;

struct backlog_job {
  std::size_t index = 0;
  std::string path;
  FileKind kind = FileKind::none;
  std::optional<std::size_t> rule;  // its kind's place in the kinds table, when it has one
  scan_variables variables;         // how its scan reaches the backlog's clamd
};

// A job for an upload classified by `kinds`: its rule by place, as each
// check has its own copy of the table.
backlog_job job_for(std::size_t index, const upload_candidate& upload, const kinds_table& kinds,
                    scan_variables variables) {
  backlog_job job{index, upload.path, upload.kind.kind, std::nullopt, std::move(variables)};
  for (std::size_t at = 0; at < kinds.rules.size(); ++at)
    if (&kinds.rules[at] == upload.kind.rule) job.rule = at;
  return job;
}

struct job_result {
  check_outcome outcome;
  std::string output;     // what the check and its programs wrote on the console
  std::string scan_part;  // its part of the scanner's report, kept in its own folder
  double seconds = 0;
};

// Where one check works: its parts of the scratch folder, or, when no part
// fits the path limit, the scratch folder and the board's report
// themselves (one check at a time then).
struct check_place {
  check_setting setting;
  std::string output_dos;   // the file its console and programs write to; empty: standard output
  std::string output_host;
  bool in_place = false;
};

// Output and report parts kept are read up to this much.
constexpr std::size_t kept_text_limit = 1 << 20;

// One check at a time, in a DOS session of its own, so that checks made
// beside it share nothing but the files.
class check_worker {
public:
  check_worker(const dos_system& board, check_place place)
      : dos_(board.settings_for_another(place.output_host)), tools_(dos_), place_(std::move(place)) {
    install_fail_without_prompting(dos_);
  }

  job_result check(const backlog_job& job) {
    for (const auto& [name, value] : job.variables) dos_.environment().set_variable(name, value);
    const auto start = std::chrono::steady_clock::now();
    job_result result;
    const kind_rule* rule = job.rule ? &place_.setting.kinds.rules[*job.rule] : nullptr;
    result.outcome = check_file_alone(dos_, tools_, place_.setting, job.path, classified_file{job.kind, rule});
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    result.seconds = took.count();
    dos_.out().flush();
    if (!place_.in_place && !result.outcome.report_path.empty()) {
      result.scan_part =
          read_file_from(dos_, result.outcome.report_path, result.outcome.report_start, kept_text_limit);
      delete_file(dos_, result.outcome.report_path);
    }
    if (!place_.output_dos.empty()) {
      result.output = read_file_from(dos_, place_.output_dos, 0, kept_text_limit);
      delete_file(dos_, place_.output_dos);
    }
    clear_check_files(dos_, place_.setting.scratch_dir);
    return result;
  }

private:
  dos_system dos_;
  dos_tool_runner tools_;
  check_place place_;
};

// The workers, each on a thread of its own, taking jobs in the order they
// are handed in. When no thread can be started the jobs are checked on
// the caller's thread as their results are asked for.
class check_pool {
public:
  explicit check_pool(std::vector<std::unique_ptr<check_worker>> workers) : workers_(std::move(workers)) {
    for (std::unique_ptr<check_worker>& worker : workers_) {
      try {
        threads_.emplace_back([this, &worker] { work(*worker); });
      } catch (const std::system_error&) {
        break;  // the threads started so far do the work
      }
    }
  }
  ~check_pool() {
    {
      const std::lock_guard<std::mutex> hold(mutex_);
      closing_ = true;
      queue_.clear();
    }
    changed_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }
  check_pool(const check_pool&) = delete;
  check_pool& operator=(const check_pool&) = delete;

  void submit(backlog_job job) {
    {
      const std::lock_guard<std::mutex> hold(mutex_);
      queue_.push_back(std::move(job));
    }
    changed_.notify_all();
  }

  // The result of the job handed in as `index`, once it is done.
  job_result take(std::size_t index) {
    std::unique_lock<std::mutex> hold(mutex_);
    if (threads_.empty()) {
      backlog_job job = std::move(queue_.front());
      queue_.pop_front();
      hold.unlock();
      return workers_.front()->check(job);
    }
    changed_.wait(hold, [&] { return done_.count(index) != 0; });
    job_result result = std::move(done_[index]);
    done_.erase(index);
    return result;
  }

private:
  void work(check_worker& worker) {
    for (;;) {
      std::unique_lock<std::mutex> hold(mutex_);
      changed_.wait(hold, [&] { return closing_ || !queue_.empty(); });
      if (closing_) return;
      backlog_job job = std::move(queue_.front());
      queue_.pop_front();
      hold.unlock();
      job_result result = worker.check(job);
      hold.lock();
      done_.emplace(job.index, std::move(result));
      hold.unlock();
      changed_.notify_all();
    }
  }

  std::vector<std::unique_ptr<check_worker>> workers_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<backlog_job> queue_;
  std::map<std::size_t, job_result> done_;
  bool closing_ = false;
};

// The parts of the scratch folder check `number` works in, made; nothing
// when their paths, with a member's name, would not fit.
std::optional<check_place> scratch_parts(dos_system& dos, const check_setting& board, std::size_t number) {
  check_place place;
  place.setting = board;
  std::string parts[2];
  for (const bool for_report : {false, true}) {
    std::string& part = parts[for_report ? 1 : 0];
    part = board.scratch_dir;
    std::string name = "\\";
    name += scratch_part_name(number, for_report);
    if (!append_fitting(dos, part, name)) return std::nullopt;
    std::string longest = part;
    if (!append_fitting(dos, longest, "\\XXXXXXXX.XXX")) return std::nullopt;
    if (!probe_entry(dos, part).found && !create_directory(dos, part)) return std::nullopt;
  }
  place.setting.scratch_dir = parts[0];
  place.setting.scanned_dir = parts[1];
  place.output_dos = parts[1] + "\\OUTPUT.TXT";
  if (!dos_to_host_path(dos, place.output_dos, place.output_host)) return std::nullopt;
  return place;
}

// One place per check, or the one in place.
std::vector<check_place> check_places(dos_system& dos, const check_setting& board, std::size_t jobs) {
  std::vector<check_place> places;
  for (std::size_t number = 1; jobs > 1 && number <= jobs; ++number) {
    std::optional<check_place> place = scratch_parts(dos, board, number);
    if (!place) break;
    places.push_back(std::move(*place));
  }
  if (!places.empty()) return places;
  check_place alone;
  alone.setting = board;
  alone.in_place = true;
  places.push_back(std::move(alone));
  return places;
}

// A check done, put on the board's records as a run's check would be.
step_result<check_outcome> put_on_record(dos_system& dos, tool_runner& tools, const check_setting& board,
                                         const scanned_log& log, job_result result, bool in_place) {
  if (!in_place && !result.outcome.report_path.empty())
    if (step_status failed = take_report_part(dos, board, result.outcome, result.scan_part)) return *failed;
  return record_check(dos, tools, board, log, std::move(result.outcome), result.seconds, log_entry::appended);
}

struct backlog_tally {
  std::size_t waiting = 0;
  std::size_t checked = 0;
  std::size_t found = 0;
  std::size_t unchecked = 0;

  void count(check_verdict verdict) {
    ++checked;
    found += verdict == check_verdict::possible_virus ? 1 : 0;
    unchecked += verdict == check_verdict::unable_to_decompress || verdict == check_verdict::could_not_scan ||
                         verdict == check_verdict::changed
                     ? 1
                     : 0;
  }
};

// "[12/200] 1 found, 3.2 a second, about 58 s left": after each check of a
// backlog, on a line of its own, which it ends: the next check's lines
// follow it.
void print_progress(console& out, const backlog_tally& tally, double seconds) {
  const double rate = seconds > 0 ? static_cast<double>(tally.checked) / seconds : 0.0;
  const std::size_t left = tally.waiting > tally.checked ? tally.waiting - tally.checked : 0;
  const double remaining = rate > 0 ? static_cast<double>(left) / rate : 0.0;
  out.printf("[%zu/%zu] %zu found, %zu not checked, %.1f a second, about %.0f s left\n", tally.checked,
             std::max(tally.waiting, tally.checked), tally.found, tally.unchecked, rate, remaining);
  out.flush();
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  return elapsed.count();
}

// What the backlog checks, the log pruned and in its groups first (a
// backlog stopped before its end leaves its lines appended), the log made
// when there is none.
step_result<std::vector<upload_candidate>> uploads_waiting(dos_system& dos, tool_runner& tools,
                                                           const run_config& config, const check_setting& setting,
                                                           const scanned_log& log) {
  const bool first_run = !log.exists(dos);
  if (!first_run) {
    if (step_status failed = log.prune(dos)) return *failed;
    if (step_status failed = retry_list(config.scanned_dir).prune(dos)) return *failed;
    if (step_status failed = log.sort(dos, tools)) return *failed;
  }
  std::vector<upload_candidate> uploads = backlog_uploads(dos, setting, log, first_run);
  if (uploads.empty()) return uploads;
  if (step_status failed = log.open_for_check(dos, first_run ? "a" : "a+")) return *failed;
  return uploads;
}

// The checks, as many at once as there are places; each put on record in
// the uploads' order as soon as it and those before it are done. A stop
// ends the backlog once the checks under way are done (they are not put
// on record); Ctrl-C once they are done and on record.
step_status check_all(dos_system& dos, backlog_tool_runner& tools, const check_setting& board, const scanned_log& log,
                      const std::vector<upload_candidate>& uploads, std::size_t jobs, backlog_tally& tally) {
  std::vector<check_place> places = check_places(dos, board, jobs);
  const bool in_place = places.front().in_place;
  std::vector<std::unique_ptr<check_worker>> workers;
  for (check_place& place : places) workers.push_back(std::make_unique<check_worker>(dos, std::move(place)));
  const std::size_t worker_count = workers.size();
  check_pool pool(std::move(workers));
  const auto start = std::chrono::steady_clock::now();
  std::size_t end = uploads.size();
  std::size_t handed = 0;
  for (std::size_t next = 0; next < end; ++next) {
    // Each worker has one to go on with while the earliest is put on
    // record; scans that load the signatures themselves go one at a time.
    const std::size_t ahead = in_place || tools.scans_in_process() ? 1 : 2 * worker_count;
    while (handed < end && handed - next < ahead) {
      tools.ready_to_scan();
      pool.submit(job_for(handed, uploads[handed], board.kinds, tools.scan_variables()));
      ++handed;
    }
    job_result result = pool.take(next);
    dos.out().write(result.output);
    step_result<check_outcome> recorded = put_on_record(dos, tools, board, log, std::move(result), in_place);
    if (!recorded.ok()) return recorded.stop();
    tally.count(recorded.value().verdict());
    dos.out().write("\n");
    print_progress(dos.out(), tally, seconds_since(start));
    if (interrupt_requested() && end > handed) {
      dos.out().write("\nStopped: the checks under way are finished first.\n");
      end = handed;
    }
  }
  return {};
}

}  // namespace

int run_backlog(dos_system& dos, tool_runner& programs, const std::vector<std::string>& arguments,
                const run_options& options) {
  catch_interrupts();
  // The signatures loaded once for the whole backlog, by a clamd when
  // none is there; stopped when the backlog ends, however it ends.
  backlog_tool_runner tools(dos, programs);
  // Where the scanner has no engine of its own, no clamd means no check.
  if (const std::optional<std::string> why = tools.cannot_scan()) {
    dos.out().printf("%s\n", why->c_str());
    return 0;
  }
  const auto start = std::chrono::steady_clock::now();
  run_config config;
  run_holdings holdings;
  backlog_tally tally;
  step_status stop = prepare_run(dos, tools, arguments, options, config, holdings, true);
  const scanned_log log(config.log_path, config.dirs);
  // The kinds the uploads are classified by live as long as the backlog.
  const check_setting board = config.for_check();
  step_result<std::vector<upload_candidate>> uploads = stop ? step_result<std::vector<upload_candidate>>(*stop)
                                                            : uploads_waiting(dos, tools, config, board, log);
  if (!uploads.ok()) {
    stop = uploads.stop();
  } else if (uploads.value().empty()) {
    say_nothing_to_check(dos.out());
  } else if (!mark_scratch_dir(dos, config.scratch_dir)) {
    stop = stop_for(stop_reason::write_failed, scratch_mark_path(config.scratch_dir));
  } else {
    holdings.scratch_marked = true;
    tally.waiting = uploads.value().size();
    const std::size_t jobs = backlog_jobs(options.jobs, std::thread::hardware_concurrency(), tally.waiting);
    stop = check_all(dos, tools, board, log, uploads.value(), jobs, tally);
    // The lines appended, each in its group: kept when they cannot be
    // sorted now, for the next run to put in order.
    if (step_status unsorted = log.sort(dos, tools); unsorted && !stop) stop = unsorted;
    if (!stop) {
      empty_scratch_dir(dos, config.scratch_dir);
      holdings.scratch_validated = false;
      holdings.scratch_marked = false;
    }
  }
  if (stop) report_stop(dos, config, holdings, *stop);
  dos.listings().save_listing_cache();  // while the folders are still locked
  tools.stop();
  dos.out().printf("\nBacklog: %zu checked, %zu found, %zu not checked, in %.1f s\n", tally.checked, tally.found,
                   tally.unchecked, seconds_since(start));
  return 0;
}

}  // namespace krondell
