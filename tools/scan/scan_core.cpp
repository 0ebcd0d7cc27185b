#include "scan_core.h"

#include "encryption_probe.h"
#include "environment.h"
#include "host_paths.h"
#include "incomplete_unpack.h"
#include "origin_record.h"
#include "regular_file.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <system_error>

namespace krondell {
namespace {

namespace fs = std::filesystem;

// Host paths are UTF-8 both ways: on Windows a narrow path text is read in
// the ANSI code page, which turns a name outside it into '?'.
fs::path path_of(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }
std::string text_of(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// Report lines come from hostile names (files, members, signature replies):
// control bytes would let them forge lines, so they become '?'.
std::string printable(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      c = '?';
    }
  }
  return out;
}

std::string plural(std::size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// What one scan gathered, in report order.
struct scan_tally {
  std::size_t files = 0;
  std::size_t infected = 0;
  std::size_t incomplete = 0;
  std::size_t errors = 0;
  std::vector<std::string> lines;
  std::vector<std::string> chains;  // the findings named by where they came from

  // `chain` (from the origin record, shown safely already) names the
  // finding a second time, by the archives it sat in; empty when unknown.
  void found(const std::string& name, const std::string& chain, const std::string& signature) {
    ++infected;
    lines.push_back("FOUND " + printable(name) + ": " + printable(signature));
    if (!chain.empty()) by_chain("FOUND " + printable(chain) + ": " + printable(signature));
  }
  void evidence(const std::string& name, const std::string& chain, const incomplete_unpack_note& note) {
    ++incomplete;
    lines.push_back("INCOMPLETE UNPACK " + printable(name) + ": archive " +
                    printable(note.archive) + ", member " + printable(note.member) +
                    ", reason " + printable(note.reason));
    if (!chain.empty()) by_chain("INCOMPLETE " + printable(chain) + ": " + printable(note.reason));
  }
  void by_chain(const std::string& line) {
    lines.push_back(line);
    chains.push_back(line);
  }
  void error(const std::string& name, const std::string& message) {
    ++errors;
    lines.push_back("ERROR " + printable(name) + ": " + printable(message));
  }
  int exit_code() const {
    if (infected + incomplete > 0) {
      return scan_exit_found;
    }
    return errors > 0 ? scan_exit_failed : scan_exit_clean;
  }
};

const char* result_word(int code) {
  switch (code) {
    case scan_exit_clean: return "CLEAN";
    case scan_exit_found: return "FOUND";
    default: return "FAILED";
  }
}

// A DOS label such as C:\WORK, not a host path.
bool looks_dos(std::string_view label) {
  return label.find('\\') != std::string_view::npos ||
         (label.size() >= 2 && label[1] == ':');
}

// Names files in the report the way the caller named the target: a DOS
// label joins with '\', a host path as the host joins paths.
class name_maker {
public:
  name_maker(const scan_settings& settings, const fs::path& target)
      : target_(target),
        label_(settings.target_label.empty() ? text_of(target) : settings.target_label),
        dos_(looks_dos(label_)) {}

  const std::string& target_name() const { return label_; }

  std::string name(const fs::path& file) const {
    if (file == target_) {
      return label_;
    }
    std::string joined = label_;
    for (const fs::path& part : file.lexically_relative(target_)) {
      joined = join(joined, text_of(part));
    }
    return joined;
  }

private:
  std::string join(const std::string& folder, const std::string& part) const {
    if (!dos_) {
      return host::join_path(folder, part);
    }
    return !folder.empty() && folder.back() == '\\' ? folder + part : folder + '\\' + part;
  }

  fs::path target_;
  std::string label_;
  bool dos_;
};

// Looks at the head of an open file for the incomplete-unpack magic, and
// leaves it at its start again for the engine.
bool read_evidence(std::FILE* file, incomplete_unpack_note& note) {
  std::string head(incomplete_unpack_read_max, '\0');
  const std::size_t got = std::fread(head.data(), 1, head.size(), file);
  head.resize(got);
  std::rewind(file);
  return parse_incomplete_unpack(head, note);
}

// Files open at once at most, far from the open-file limit.
constexpr std::size_t scan_batch_limit = 256;

// One file of a batch: opened once, checked on the handle, so a FIFO or
// device put in the file's place after the listing is refused without
// waiting on it.
struct batch_file {
  std::string path;
  std::string name;
  std::string chain;  // where it came from, by the origin record; empty when unknown
  file_stream open;
  regular_open outcome = regular_open::ok;
  bool evidence = false;
  incomplete_unpack_note note;
};

void open_for_scan(batch_file& file) {
  file.open = open_regular_for_reading(file.path, file.outcome);
  if (file.open) file.evidence = read_evidence(file.open.get(), file.note);
}

void tally_file(const batch_file& file, const file_verdict* verdict, scan_tally& tally) {
  ++tally.files;
  if (!file.open) {
    tally.error(file.name, file.outcome == regular_open::not_regular ? "not a regular file, not scanned"
                                                                     : "cannot be opened, not scanned");
    return;
  }
  if (file.evidence) tally.evidence(file.name, file.chain, file.note);
  switch (verdict->result) {
    case file_verdict::kind::clean: break;
    case file_verdict::kind::found: tally.found(file.name, file.chain, verdict->detail); break;
    case file_verdict::kind::error: tally.error(file.name, verdict->detail); break;
  }
}

// Opens a batch, hands the files that opened to the engine together and
// tallies every file in order.
void scan_batch_of(scan_backend& backend, std::vector<batch_file>& batch, scan_tally& tally) {
  std::vector<open_file> opened;
  for (batch_file& file : batch) {
    open_for_scan(file);
    if (file.open) opened.push_back(open_file{file.open.get(), &file.path});
  }
  const std::vector<file_verdict> verdicts =
      opened.empty() ? std::vector<file_verdict>() : backend.scan_open_files(opened);
  std::size_t next = 0;
  for (const batch_file& file : batch) tally_file(file, file.open ? &verdicts.at(next++) : nullptr, tally);
}

void scan_files(scan_backend& backend, const std::vector<fs::path>& files, const name_maker& names,
                const fs::path& target, const origin_index& origins, scan_tally& tally) {
  const std::size_t batch_size = std::clamp<std::size_t>(backend.batch_size(), 1, scan_batch_limit);
  std::vector<batch_file> batch;
  for (std::size_t i = 0; i < files.size(); ++i) {
    batch_file file;
    file.path = text_of(files[i]);
    file.name = names.name(files[i]);
    if (files[i].parent_path() == target) file.chain = origins.chain(text_of(files[i].filename()));
    batch.push_back(std::move(file));
    if (batch.size() == batch_size || i + 1 == files.size()) {
      scan_batch_of(backend, batch, tally);
      batch.clear();
    }
  }
}

// The unpackers' origin record at the top of the folder: read, never
// scanned as an upload's content (no member ever takes its name).
bool is_own_record(const fs::path& folder, const fs::path& file) {
  return file.parent_path() == folder && file.filename() == std::string(origin_record_name);
}

// Every entry below folder, sorted so reports read the same each time.
// Only regular files are scanned; anything else (a symlink, a device, a
// pipe) cannot be vouched for and counts as an error. Folder symlinks are
// never followed.
void collect_folder(const fs::path& folder, const name_maker& names,
                    std::vector<fs::path>& files, scan_tally& tally) {
  std::error_code ec;
  fs::recursive_directory_iterator walk(folder, fs::directory_options::none, ec);
  const fs::recursive_directory_iterator end;
  std::vector<fs::path> odd;
  while (!ec && walk != end) {
    const fs::file_status status = walk->symlink_status(ec);
    if (ec) {
      break;
    }
    if (fs::is_regular_file(status)) {
      if (!is_own_record(folder, walk->path())) files.push_back(walk->path());
    } else if (!fs::is_directory(status)) {
      odd.push_back(walk->path());
    }
    walk.increment(ec);
  }
  if (ec) {
    tally.error(names.target_name(), "folder could not be read completely: " + ec.message());
  }
  std::sort(files.begin(), files.end());
  std::sort(odd.begin(), odd.end());
  for (const fs::path& path : odd) {
    tally.error(names.name(path), "not a regular file, not scanned");
  }
}

void scan_path(scan_backend& backend, const fs::path& target, const name_maker& names,
               scan_tally& tally) {
  std::error_code ec;
  const fs::file_status status = fs::status(target, ec);
  if (ec || !fs::exists(status)) {
    tally.error(names.target_name(), "target not found");
    return;
  }
  if (fs::is_regular_file(status)) {
    std::vector<batch_file> one(1);
    one.front().path = text_of(target);
    one.front().name = names.target_name();
    scan_batch_of(backend, one, tally);
    return;
  }
  if (!fs::is_directory(status)) {
    tally.error(names.target_name(), "not a regular file or folder");
    return;
  }
  std::vector<fs::path> files;
  collect_folder(target, names, files, tally);
  origin_index origins;
  std::error_code ec_record;
  if (fs::is_regular_file(fs::symlink_status(target / std::string(origin_record_name), ec_record))) {
    origins.read_folder(text_of(target));
  }
  scan_files(backend, files, names, target, origins, tally);
}

std::string local_time_text() {
  const std::time_t now = std::time(nullptr);
  char text[32] = "unknown time";
  if (const std::tm* local = std::localtime(&now)) {
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", local);
  }
  return text;
}

std::string summary_text(const scan_tally& tally, int code) {
  return plural(tally.files, "file", "files") + " scanned, " +
         plural(tally.infected, "infected", "infected") + ", " +
         plural(tally.incomplete, "incomplete unpack", "incomplete unpacks") + ", " +
         plural(tally.errors, "error", "errors") + ": " + result_word(code);
}

std::string report_block(const std::string& when, const std::string& target, const std::string& engine,
                         const std::string& engine_failure, const std::string& engine_warning, const scan_tally& tally,
                         int code) {
  std::string block = "==== SCAN " + when + " ====\r\n";
  block += "Target: " + printable(target) + "\r\n";
  block += "Engine: " + printable(engine) + "\r\n";
  if (!engine_warning.empty()) block += engine_warning_key + printable(engine_warning) + "\r\n";
  if (!engine_failure.empty()) block += engine_failure_key + printable(engine_failure) + "\r\n";
  for (const std::string& line : tally.lines) {
    block += line + "\r\n";
  }
  block += "Summary: " + summary_text(tally, code) + "\r\n\r\n";
  return block;
}

// One unbuffered write in append mode, so the block lands whole after
// whatever the file already holds. A symlink or anything but a regular file
// at the report's name is refused, never followed or waited on.
regular_open append_report(const std::string& host_report, const std::string& block) {
  regular_open outcome = regular_open::ok;
  file_stream file = open_regular_for_appending(host_report, outcome);
  if (!file) {
    return outcome == regular_open::ok ? regular_open::failed : outcome;
  }
  std::setvbuf(file.get(), nullptr, _IONBF, 0);
  const bool written = std::fwrite(block.data(), 1, block.size(), file.get()) == block.size();
  return std::fclose(file.release()) == 0 && written ? regular_open::ok : regular_open::failed;
}

std::string environment_or(const char* name, const std::string& fallback) {
  const auto value = environment_variable(name);
  return value && !value->empty() ? *value : fallback;
}

}  // namespace

scan_settings settings_from_environment() {
  scan_settings settings;
  settings.signatures = environment_or("KRONDELL_SIGNATURES", "");
  settings.signatures_named = !settings.signatures.empty();
  settings.clamd = environment_or("KRONDELL_CLAMD", "");
  if (!settings.clamd.empty()) settings.clamd_note = environment_or("KRONDELL_CLAMD_NOTE", "");
  if (settings.signatures.empty() && settings.clamd.empty())
    settings.local_clamd_conf = environment_or("KRONDELL_TEST_CLAMD_CONF", host_clamd_conf);
  if (settings.signatures.empty()) settings.signatures = host::default_signature_folder();
  if (const auto bounds = environment_variable("KRONDELL_TEST_CLAMD_BOUNDS"))
    parse_clamd_bounds(*bounds, settings.clamd_limits);
  return settings;
}

std::unique_ptr<scan_backend> make_backend(const scan_settings& settings) {
  if (settings.signatures_named && !scans_in_process()) return make_clamav_backend(settings);
  if (!settings.clamd.empty()) {
    return make_clamd_backend(settings.clamd, settings.clamd_limits);
  }
  if (!settings.local_clamd_conf.empty()) {
    return make_local_or_in_process_backend(settings);
  }
  return make_clamav_backend(settings);
}

int scan_target_with(scan_backend& backend, const scan_settings& settings,
                     const std::string& host_target, const std::string& host_report,
                     std::string& summary) {
  scan_output output;
  const int code = scan_target_with(backend, settings, host_target, host_report, output);
  summary = std::move(output.summary);
  return code;
}

int scan_target_with(scan_backend& backend, const scan_settings& settings,
                     const std::string& host_target, const std::string& host_report,
                     scan_output& output) {
  std::string& summary = output.summary;
  const std::string when = local_time_text();
  std::error_code ec;
  fs::path target = fs::absolute(path_of(host_target), ec);
  if (ec) {
    target = path_of(host_target);
  }
  target = target.lexically_normal();
  if (target.has_relative_path() && !target.has_filename()) {
    target = target.parent_path();  // "dir/" names the same folder as "dir"
  }
  const name_maker names(settings, target);
  scan_tally tally;
  std::string message;
  if (backend.start(message)) {
    scan_path(backend, target, names, tally);
  } else {
    tally.error("engine", message);
  }
  int code = tally.exit_code();
  std::string engine = backend.describe();
  if (!settings.clamd.empty() && !settings.clamd_note.empty()) engine += "; " + settings.clamd_note;
  const std::string engine_failure = backend.failure();
  const std::string engine_warning = backend.warning();
  if (!engine_warning.empty()) engine += "; no alert on encrypted files";
  const regular_open report = append_report(
      host_report, report_block(when, names.target_name(), engine, engine_failure, engine_warning, tally, code));
  const bool reported = report == regular_open::ok;
  if (!reported && code == scan_exit_clean) {
    code = scan_exit_failed;
  }
  summary = "SCAN " + printable(names.target_name()) + ": " + summary_text(tally, code);
  if (report == regular_open::not_regular) {
    summary += " (report file refused: a link or not a regular file)";
  } else if (!reported) {
    summary += " (report file could not be written)";
  }
  if (!engine_failure.empty()) summary += "\nSCAN: " + printable(engine_failure);
  if (!engine_warning.empty()) summary += "\nSCAN: " + printable(engine_warning);
  if (backend.lacks_signatures()) {
    summary += "\nSCAN: no virus signatures found: " + std::string(no_signatures_hint);
  }
  output.chains = std::move(tally.chains);
  return code;
}

int scan_target(const scan_settings& settings, const std::string& host_target,
                const std::string& host_report, std::string& summary) {
  const std::unique_ptr<scan_backend> backend = make_backend(settings);
  return scan_target_with(*backend, settings, host_target, host_report, summary);
}

int scan_target(const scan_settings& settings, const std::string& host_target,
                const std::string& host_report, scan_output& output) {
  const std::unique_ptr<scan_backend> backend = make_backend(settings);
  return scan_target_with(*backend, settings, host_target, host_report, output);
}

}  // namespace krondell
