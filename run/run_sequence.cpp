#include "run_sequence.h"

#include <cstdlib>

#include "backlog.h"
#include "chain_file.h"
#include "check_report.h"
#include "dir_list.h"
#include "dos_paths.h"
#include "dos_probes.h"
#include "dos_system.h"
#include "host_paths.h"
#include "next_file.h"
#include "nothing_new.h"
#include "probes.h"
#include "quarantine_moves.h"
#include "retry_list.h"
#include "run_config.h"
#include "run_phases.h"
#include "scanned_log.h"
#include "stop_message.h"
#include "sysop_log.h"
#include "title_box.h"
#include "tool_search.h"
#include "watch.h"

namespace krondell {
namespace {

void print_usage(console& out) {
  out.write("\n\n\nMissing Command Line Arguments\n\n");
  out.write("Usage:    Krondell [path1] [path2]\n");
  out.write("          Krondell --upload [path1] [path2] [upload]\n");
  out.write("          Krondell --watch [path1] [path2] [upload]\n\n");
  out.write("Check document file for details ...\n");
}

void print_message(console& out, stop_reason reason, const std::string& path) {
  const std::string message = stop_message(reason, path);
  if (!message.empty()) out.printf("%s\n", message.c_str());
}

}  // namespace

void report_stop(dos_system& dos, const run_config& config, const run_holdings& holdings, const run_stop& stop) {
  if (stop.cause) print_message(dos.out(), stop.cause->first, stop.cause->second);
  print_message(dos.out(), stop.reason, stop.path);
  if (stop.reason == stop_reason::write_failed && holdings.scratch_validated)
    empty_scratch_dir(dos, config.scratch_dir);
  else if (holdings.scratch_marked)
    unmark_scratch_dir(dos, config.scratch_dir);
}

namespace {

// An argument as a path (under its DOS names when the long form does not
// fit), or the stop that says it is too long.
step_result<std::string> path_argument(dos_system& dos, const std::string& argument) {
  if (std::optional<std::string> path = fitting_path(dos, up_to_nul(argument))) return *path;
  return stop_for(stop_reason::path_too_long, argument);
}

// Runs that share the current folder (DIRS.TXT, the temporary files), the
// scratch folder or the SCANNED folder take turns.
void lock_folders(dos_system& dos, run_holdings& holdings, const std::vector<std::string>& folders) {
  const auto say_waiting = [&dos, &holdings] {
    if (holdings.said_waiting) return;
    holdings.said_waiting = true;
    dos.out().write("Waiting for another check to finish ...\n");
    dos.out().flush();
  };
  folder_lock::acquire_all(dos, folders, say_waiting, holdings.locks);
}

// Whether a stop, or what caused it, is the hook's upload that is not a
// file: the one early stop a hook's caller is told of by the exit status.
bool is_upload_not_a_file(const run_stop& stop) {
  return stop.reason == stop_reason::upload_not_a_file ||
         (stop.cause && stop.cause->first == stop_reason::upload_not_a_file);
}

step_status validate_scratch_dir(dos_system& dos, run_config& config, const run_holdings& holdings,
                                 const std::string& argument) {
  step_result<std::string> scratch = path_argument(dos, argument);
  if (!scratch.ok()) return scratch.stop();
  const bool locked = folder_lock::held_on(dos, scratch.value(), holdings.locks);
  if (step_status refused = check_scratch_dir(dos, scratch.value(), locked)) return refused;
  // Members' paths in the scratch folder must fit as well.
  config.scratch_dir = with_room_for_names(dos, scratch.value());
  // The run fills and empties it: a listing kept from before a change it
  // made in the same stamp tick would leave a file behind unseen, and the
  // next run would find the folder "not empty".
  std::string scratch_host;
  if (dos_to_host_path(dos, config.scratch_dir, scratch_host)) dos.listings().own_folder(scratch_host);
  return {};
}

step_status read_chain(dos_system& dos, run_config& config, const std::string& argument) {
  step_result<std::string> folder = path_argument(dos, argument);
  if (!folder.ok()) return folder.stop();
  step_result<chain_values> values = read_chain_in(dos, folder.value());
  if (!values.ok()) return values.stop();
  config.chain_folder = folder.value();
  config.scanned_dir = values.value().base_dir;
  config.sysop_log_path = values.value().sysop_log_path;
  return {};
}

step_status make_scanned_dir(dos_system& dos, run_config& config, run_holdings& holdings) {
  if (!append_fitting(dos, config.scanned_dir, "SCANNED"))
    return stop_for(stop_reason::path_too_long, config.scanned_dir + "SCANNED");
  if (!probe_entry(dos, config.scanned_dir).found) create_directory(dos, config.scanned_dir);
  // The log, the retry list and the report go in it.
  config.scanned_dir = with_room_for_names(dos, config.scanned_dir);
  lock_folders(dos, holdings, {config.scanned_dir});
  // Folder listings kept between runs, in the SCANNED folder: trusted only
  // while each folder's stamps say nothing changed.
  std::string scanned_host;
  if (dos_to_host_path(dos, config.scanned_dir, scanned_host)) dos.listings().use_listing_cache(scanned_host);
  return {};
}

checked_upload check_uploads(dos_system& dos, tool_runner& tools, run_config& config, run_holdings& holdings,
                             const std::string* upload, named_use naming, std::optional<std::size_t>* waiting) {
  const scanned_log log(config.log_path, config.dirs);
  const check_setting setting = config.for_check();
  const bool first_run = !log.exists(dos);
  // A board as the last run that found nothing new left it: that outcome.
  // The folders as it left them need no second look.
  const std::optional<note_place> note = first_run || upload != nullptr ? std::nullopt : note_place_for(dos, config);
  const noted_board noted = note ? board_as_noted(dos, *note) : noted_board{};
  if (noted.whole) {
    if (waiting != nullptr && !*waiting) *waiting = 0;
    say_nothing_to_check(dos.out());
    return std::optional<check_outcome>();
  }
  const pass_start start = note ? start_pass(dos, *note) : pass_start{};
  if (!first_run) {
    if (step_status failed = log.prune(dos, noted.unchanged)) return *failed;
    if (step_status failed = retry_list(config.scanned_dir).prune(dos)) return *failed;
  }
  if (waiting != nullptr && !*waiting) *waiting = count_waiting(dos, setting, log);
  // The scratch directory is this run's from here on, before anything is
  // put in it: a run that finds it so after this one stopped empties it.
  if (!mark_scratch_dir(dos, config.scratch_dir))
    return stop_for(stop_reason::write_failed, scratch_mark_path(config.scratch_dir));
  holdings.scratch_marked = true;
  if (upload != nullptr) return check_named_upload(dos, tools, setting, log, *upload, naming);
  if (first_run) return check_first_upload(dos, tools, setting, log);
  checked_upload checked = find_next_file(dos, tools, setting, log, noted.unchanged);
  if (note && checked.ok() && !checked.value()) note_nothing_new(dos, *note, start, noted);
  return checked;
}

// KRONDELL_QUARANTINE=none: infected uploads stay where they are.
bool is_none(std::string_view text) { return text.size() == 4 && dos_upper_text(text) == "NONE"; }

// Where infected uploads go, and which: KRONDELL_REJECT is "virus" (the
// default) or "unchecked"; anything else is said, and "virus" taken. The
// quarantine folder of a hook's run without KRONDELL_QUARANTINE is made
// once the SCANNED folder is known (take_default_quarantine).
void take_options(console& out, const run_options& options, run_config& config) {
  config.quarantine_folder = is_none(options.quarantine_folder) ? std::string() : options.quarantine_folder;
  config.reject_unchecked = options.reject == "unchecked";
  if (options.reject != "virus" && options.reject != "unchecked")
    out.printf("KRONDELL_REJECT=%s is neither virus nor unchecked: only infected uploads are moved\n",
               options.reject.c_str());
}

// A hook's run, and a watch's, takes infected uploads off the board unless
// told otherwise:
// into QUARANT in the SCANNED folder, made when missing.
void take_default_quarantine(dos_system& dos, const run_options& options, run_config& config) {
  if (options.naming == named_use::or_next || !options.quarantine_folder.empty()) return;
  std::string part = "\\";
  part += default_quarantine_name;
  std::string folder = config.scanned_dir;
  if (!append_fitting(dos, folder, part)) {
    say_path_too_long(dos.out(), config.scanned_dir, part);
    return;
  }
  if (!probe_entry(dos, folder).found) create_directory(dos, folder);
  std::string host_folder;
  if (dos_to_host_path(dos, folder, host_folder)) config.quarantine_folder = host_folder;
}

// A quarantine folder that is, or lies in, a watched folder would have
// the uploads moved there checked, and moved, again on every run. By the
// folders' host names as the drive map and the setting spell them.
// An absolute host path with "." and ".." taken away by its text.
std::string plain_host_path(dos_system& dos, const std::string& path) {
  const std::string absolute =
      host::is_absolute_path(path) ? path : host::join_path(dos.drives().current_folder(), path);
  std::vector<std::string> kept;
  for (std::string& part : host::split_path(absolute)) {
    if (part == "..") {
      if (!kept.empty()) kept.pop_back();
    } else if (part != ".") {
      kept.push_back(std::move(part));
    }
  }
  return host::join_path(std::string_view(), kept);
}

step_status check_quarantine_place(dos_system& dos, const run_config& config) {
  if (config.quarantine_folder.empty()) return {};
  const std::string quarantine = plain_host_path(dos, config.quarantine_folder);
  for (const std::string& dir : config.dirs.watched) {
    std::string watched;
    if (dos_to_host_path(dos, dir, watched) && host::is_within(quarantine, plain_host_path(dos, watched)))
      return stop_for(stop_reason::quarantine_watched, config.quarantine_folder + " is in the watched folder " + dir);
  }
  return {};
}

// Moves of infected uploads that earlier runs left unfinished (stopped
// between the steps, or a step that failed) are taken up first, and said
// on the console and in the sysop's log.
void settle_moves_left(dos_system& dos, const run_config& config) {
  std::vector<std::string> recheck;
  const auto tell = [&dos, &config](const std::vector<std::string>& lines) {
    for (const std::string& line : lines) dos.out().printf("%s\n", line.c_str());
    return !write_sysop_note(dos, config.sysop_log_path, lines);
  };
  settle_quarantine_moves(dos, move_journal(config.scanned_dir), tell, recheck);
  const retry_list retries(config.scanned_dir);
  for (const std::string& upload : recheck) retries.remember(dos, upload);
}

}  // namespace

step_status prepare_run(dos_system& dos, tool_runner& tools, const std::vector<std::string>& arguments,
                        const run_options& options, run_config& config, run_holdings& holdings, bool title) {
  install_fail_without_prompting(dos);
  if (title) show_title_box(dos.out(), tools);
  take_options(dos.out(), options, config);
  config.tools = find_tools(tools);
  // Host paths too, on a mapped drive, where they are no DOS path.
  const std::string scratch = dos_path_of(dos, arguments[1]);
  const std::string chain_folder = dos_path_of(dos, arguments[2]);
  lock_folders(dos, holdings, {".", scratch});
  if (step_status stop = validate_scratch_dir(dos, config, holdings, scratch)) return *stop;
  holdings.scratch_validated = true;
  if (step_status stop = read_chain(dos, config, chain_folder)) return *stop;
  if (step_status stop = make_scanned_dir(dos, config, holdings)) return *stop;
  take_default_quarantine(dos, options, config);
  settle_moves_left(dos, config);
  config.kinds = load_kinds(dos, tools);
  for (const std::string& error : config.kinds.errors) dos.out().printf("%s\n", error.c_str());
  step_result<dir_list> dirs = load_dir_table(dos);
  if (!dirs.ok()) return dirs.stop();
  config.dirs = std::move(dirs.value());
  if (step_status stop = check_quarantine_place(dos, config)) return *stop;
  config.log_path = config.scanned_dir;
  if (!append_fitting(dos, config.log_path, "\\KRONDELL.001"))
    return stop_for(stop_reason::path_too_long, config.log_path + "\\KRONDELL.001");
  return {};
}

checked_upload run_phases(dos_system& dos, tool_runner& tools, const std::vector<std::string>& arguments,
                          const run_options& options, run_config& config, run_holdings& holdings,
                          const phase_request& request) {
  if (step_status stop = prepare_run(dos, tools, arguments, options, config, holdings, request.title)) return *stop;
  const std::string* upload = arguments.size() > 3 ? &arguments[3] : nullptr;
  checked_upload checked = check_uploads(dos, tools, config, holdings, upload, options.naming, request.waiting);
  if (!checked.ok()) return checked;
  empty_scratch_dir(dos, config.scratch_dir);
  holdings.scratch_validated = false;
  holdings.scratch_marked = false;
  return checked;
}

int run_krondell(dos_system& dos, tool_runner& tools, const std::vector<std::string>& arguments,
                 const run_options& options) {
  if (arguments.size() >= 3 && arguments[1] == "--report") {
    const std::size_t count = arguments.size() >= 4 ? std::strtoul(arguments[3].c_str(), nullptr, 10) : 20;
    step_result<std::string> report = check_report(dos, dos_path_of(dos, arguments[2]), count == 0 ? 20 : count);
    if (report.ok()) {
      dos.out().write(report.value());
    } else {
      print_message(dos.out(), report.stop().reason, report.stop().path);
    }
    return 0;
  }
  if (arguments.size() >= 4 && arguments[1] == "--backlog") {
    std::vector<std::string> rest = {arguments[0], arguments[2], arguments[3]};
    return run_backlog(dos, tools, rest, options);
  }
  if (arguments.size() >= 2 && arguments[1] == "--watch") {
    if (arguments.size() < 4) {
      print_usage(dos.out());
      return 0;
    }
    std::vector<std::string> rest = {arguments[0], arguments[2], arguments[3]};
    if (arguments.size() >= 5) rest.push_back(arguments[4]);
    return run_watch(dos, tools, rest, options);
  }
  // The hook's form: the upload just made, and nothing else when it is
  // not there.
  const bool from_hook = arguments.size() >= 2 && arguments[1] == "--upload";
  if (arguments.size() < (from_hook ? 5u : 3u)) {
    print_usage(dos.out());
    return 0;
  }
  run_options run_as = options;
  if (from_hook) run_as.naming = named_use::hook;
  const std::vector<std::string> rest =
      from_hook ? std::vector<std::string>{arguments[0], arguments[2], arguments[3], arguments[4]} : arguments;
  run_config config;
  run_holdings holdings;
  checked_upload checked = run_phases(dos, tools, rest, run_as, config, holdings);
  if (!checked.ok()) report_stop(dos, config, holdings, checked.stop());
  dos.listings().save_listing_cache();  // while the folders are still locked
  // Every early stop ends the run with status 0, as a finished run does,
  // but the hook's upload that is not a file: its caller is to know.
  if (!checked.ok() && is_upload_not_a_file(checked.stop())) return upload_not_a_file_status;
  return 0;
}

}  // namespace krondell
