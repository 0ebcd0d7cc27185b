#include "private_clamd.h"

#include <chrono>
#include <cstdio>
#include <vector>

#include "clamd_conf.h"
#include "dos_system.h"
#include "host_paths.h"
#include "interrupt.h"
#include "program.h"
#include "regular_file.h"

namespace krondell {
namespace {

// A real database (millions of signatures) takes clamd tens of seconds to
// load on a small machine; past this it is taken as not starting.
constexpr std::chrono::seconds load_bound{600};
constexpr std::chrono::milliseconds poll_step{25};
constexpr int ping_timeout_s = 2;
constexpr const char* debian_clamd = "/usr/sbin/clamd";

std::string set_or_empty(const dos_system& dos, const char* name) {
  return dos.environment().variable(name).value_or("");
}

std::string absolute(dos_system& dos, const std::string& path) {
  return host::is_absolute_path(path) ? path : host::join_path(dos.drives().current_folder(), path);
}

// Where clamd may be: the host folders of PATH, then where Debian puts it.
std::vector<std::string> clamd_candidates(const dos_system& dos) {
  std::vector<std::string> candidates;
  for (const std::string& folder : split_path_list(set_or_empty(dos, "PATH")))
    if (host::is_absolute_path(folder)) candidates.push_back(host::join_path(folder, "clamd"));
  candidates.push_back(debian_clamd);
  return candidates;
}

// The settings that make clamd judge a file as the in-process engine does:
// encrypted archives and documents and files past a limit are findings,
// never passed as OK, and the limits are libclamav's own defaults, which
// the in-process engine keeps. Foreground, so it stays this run's child
// and dies with it; the database is checked for changes never, so it is
// loaded once.
std::string clamd_conf(const std::string& socket, const std::string& database_folder, const std::string& log,
                       const std::string& temporary) {
  return "# clamd of one krondell --backlog; removed when it ends\n"
         "LocalSocket " + socket + "\n"
         "TemporaryDirectory " + temporary + "\n"
         "LocalSocketMode 600\n"
         "Foreground yes\n"
         "LogFile " + log + "\n"
         "DatabaseDirectory " + database_folder + "\n"
         "SelfCheck 0\n"
         "AlertEncrypted yes\n"
         "AlertExceedsMax yes\n"
         "HeuristicAlerts yes\n"
         "MaxFileSize 100M\n"
         "MaxScanSize 400M\n"
         "MaxRecursion 17\n"
         "MaxFiles 10000\n"
         "MaxScanTime 120000\n";
}

// The last line clamd wrote, to say why it stopped.
std::string last_line_of(const std::string& host_path) {
  regular_open outcome = regular_open::ok;
  const file_stream file = open_regular_for_reading(host_path, outcome);
  if (!file) return {};
  std::string last;
  char line[512];
  while (std::fgets(line, sizeof line, file.get()) != nullptr) {
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (!text.empty()) last = text;
  }
  return last;
}

// The folder clamd loads: the signatures' own when they are a folder, else
// one holding a link to (or a copy of) the file under its own name, whose
// extension tells clamd its kind.
std::optional<std::string> database_folder(const temporary_folder& folder, const std::string& signatures,
                                           std::string& why) {
  regular_open outcome = regular_open::ok;
  const file_stream file = open_regular_for_reading(signatures, outcome);
  if (outcome == regular_open::not_regular) return signatures;
  if (outcome == regular_open::missing) {
    why = "no signatures at " + signatures;
    return std::nullopt;
  }
  if (!folder.make_folder("db") || !folder.link_or_copy(signatures, "db/" + host::last_component(signatures))) {
    why = "signatures could not be linked into " + folder.inside("db");
    return std::nullopt;
  }
  return folder.inside("db");
}

}  // namespace

std::optional<std::string> signatures_for_private_clamd(dos_system& dos) {
  if (!set_or_empty(dos, "KRONDELL_CLAMD").empty()) return std::nullopt;
  const std::string named = set_or_empty(dos, "KRONDELL_SIGNATURES");
  if (!named.empty()) return absolute(dos, named);
  std::string conf = set_or_empty(dos, "KRONDELL_TEST_CLAMD_CONF");
  const local_clamd host_clamd = local_clamd_of(conf.empty() ? host_clamd_conf : conf);
  if (host_clamd.usable && clamd_answers(host_clamd.socket, ping_timeout_s)) return std::nullopt;
  return host::default_signature_folder();
}

private_clamd::start_result private_clamd::start(dos_system& dos, const std::string& signatures) {
  const auto not_started = [](const std::string& why) {
    return start_result{nullptr, "clamd not started (" + why + "): scanning in-process"};
  };
  if (!background_program::available()) return not_started("not available on this host");
  auto clamd = std::make_unique<private_clamd>();
  clamd->signatures_ = signatures;
  clamd->folder_ = temporary_folder::make("krondell-clamd-");
  if (!clamd->folder_) return not_started("no temporary folder could be made");
  const temporary_folder& folder = *clamd->folder_;
  std::string why;
  const std::optional<std::string> database = database_folder(folder, signatures, why);
  if (!database) return not_started(why);
  clamd->socket_ = folder.inside("clamd.sock");
  const std::string log = folder.inside("clamd.log");
  // clamd's own scratch files go inside the folder too, so a backlog that
  // is killed part way leaves nothing but the folder.
  if (!folder.make_folder("tmp")) return not_started("no folder for clamd's temporary files could be made");
  if (!folder.write_text("clamd.conf", clamd_conf(clamd->socket_, *database, log, folder.inside("tmp"))))
    return not_started("its configuration could not be written");
  const auto start = std::chrono::steady_clock::now();
  for (const std::string& program : clamd_candidates(dos)) {
    const std::vector<std::string> arguments = {program, "--config-file=" + folder.inside("clamd.conf")};
    why.clear();
    clamd->program_ =
        background_program::start(program, arguments, dos.environment().entries(), folder.inside("clamd.out"), why);
    if (clamd->program_ || why != program + " was not found") break;
  }
  if (!clamd->program_) return not_started(why.ends_with("was not found") ? "clamd is not installed" : why);
  while (!clamd_answers(clamd->socket_, ping_timeout_s)) {
    if (!clamd->program_->running()) {
      std::string said = last_line_of(folder.inside("clamd.out"));
      if (said.empty()) said = last_line_of(log);
      return not_started("clamd stopped" + (said.empty() ? std::string() : ": " + said));
    }
    if (interrupt_requested()) return not_started("interrupted while clamd loaded its signatures");
    if (std::chrono::steady_clock::now() - start > load_bound) return not_started("clamd did not answer in time");
    pause_for(poll_step);
  }
  const std::chrono::duration<double> loaded = std::chrono::steady_clock::now() - start;
  clamd->load_seconds_ = loaded.count();
  char text[160];
  std::snprintf(text, sizeof text, "clamd started for this backlog: signatures loaded once, in %.1f s",
                clamd->load_seconds_);
  return start_result{std::move(clamd), text};
}

std::string private_clamd::note() const {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f", load_seconds_);
  return "clamd of this krondell --backlog (pid " + std::to_string(program_ ? program_->id() : 0) +
         "), signatures from " + signatures_ + " loaded once, in " + seconds + " s";
}

void backlog_tool_runner::ready_to_scan() {
  if (!asked_) {
    asked_ = true;
    if (const std::optional<std::string> signatures = signatures_for_private_clamd(dos_)) {
      wanted_own_ = true;
      private_clamd::start_result started = private_clamd::start(dos_, *signatures);
      dos_.out().printf("%s\n", started.message.c_str());
      use(std::move(started.clamd));
    }
  } else if (clamd_ && !clamd_->running()) {
    dos_.out().write("clamd of this backlog stopped: scanning in-process\n");
    stop();
  }
}

int backlog_tool_runner::run_scanner(std::string_view target, std::string_view report) {
  ready_to_scan();
  return inner_.run_scanner(target, report);
}

std::vector<std::pair<std::string, std::optional<std::string>>> backlog_tool_runner::scan_variables() const {
  return {{"KRONDELL_CLAMD", dos_.environment().variable("KRONDELL_CLAMD")},
          {"KRONDELL_CLAMD_NOTE", dos_.environment().variable("KRONDELL_CLAMD_NOTE")}};
}

std::optional<std::string> backlog_tool_runner::cannot_scan() {
  const std::string fallback = host::default_clamd_address();
  if (fallback.empty()) return std::nullopt;
  asked_ = true;  // no clamd is started here: the host's own scans or nothing does
  if (!set_or_empty(dos_, "KRONDELL_SIGNATURES").empty())
    return std::string("KRONDELL_SIGNATURES is not read here: clamd loads the signatures (DatabaseDirectory in its "
                       "clamd.conf); unset it. Nothing was checked");
  std::string address = set_or_empty(dos_, "KRONDELL_CLAMD");
  if (address.empty()) address = fallback;
  if (clamd_answers(address, ping_timeout_s)) return std::nullopt;
  return "No clamd answers at " + address +
         " (start ClamAV's clamd service, or set KRONDELL_CLAMD): nothing was checked";
}

void backlog_tool_runner::use(std::unique_ptr<private_clamd> clamd) {
  clamd_ = std::move(clamd);
  if (!clamd_) return;
  dos_.environment().set_variable("KRONDELL_CLAMD", clamd_->socket());
  dos_.environment().set_variable("KRONDELL_CLAMD_NOTE", clamd_->note());
}

void backlog_tool_runner::stop() {
  if (!clamd_) return;
  clamd_.reset();
  dos_.environment().set_variable("KRONDELL_CLAMD", std::nullopt);
  dos_.environment().set_variable("KRONDELL_CLAMD_NOTE", std::nullopt);
}

}  // namespace krondell
