// The scanner behind SCAN.EXE, working on host paths.
//
// A target (a file, or a folder walked recursively) is scanned file by file
// with libclamav in-process or through a clamd daemon, and every evidence file
// of an incomplete unpack (see incomplete_unpack.h) counts as a finding. One
// block per scan is appended to the report file. A folder's origin record
// (origin_record.h) is read, not scanned, and names each finding a second
// time by the archives it came from.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "clamd_conf.h"  // the host's own clamd: local_clamd_of
#include "host_paths.h"

namespace krondell {

/// Exit codes of SCAN.EXE, also returned by scan_target().
enum scan_exit : int {
  scan_exit_clean = 0,   ///< every file scanned, nothing found
  scan_exit_found = 1,   ///< at least one finding
  scan_exit_failed = 2,  ///< the scan could not be done (and nothing was found)
};

/// Engine limits; 0 keeps libclamav's default. Exceeding one is a finding
/// (Heuristics.Limits.Exceeded.*), never a silent pass. Used in-process
/// only; a clamd has its own limits in clamd.conf.
struct scan_limits {
  std::uint64_t max_file_size = 0;
  std::uint64_t max_scan_size = 0;
  std::uint32_t max_recursion = 0;
  std::uint32_t max_files = 0;
};

/// How long SCAN.EXE waits on a clamd, in seconds. A clamd that has hung
/// has failed for the scan: the files it has not answered, and every file
/// after them, are errors, never sent to it again. One that is merely busy
/// (a big or deeply nested upload can take it minutes) is waited for.
struct clamd_bounds {
  int connect_s = 5;        ///< to connect
  int ping_s = 5;           ///< for the replies to the PING and VERSION of the start
  int reply_base_s = 120;   ///< for the next reply while clamd answers PING: this much,
  int reply_per_mib_s = 1;  ///< plus this much for each MiB (begun) of the files it has not answered,
  int reply_cap_s = 300;    ///< and never more than this
  /// Silence after which clamd is asked, on a connection of its own
  /// (connect_s, then ping_s), whether it is alive, and again as often
  /// while it is; also how long it may take nothing of what is sent.
  int check_s = 10;
};

/// The longest wait for clamd's next reply, while it answers PING on a
/// second connection, when the files it has not answered hold this many
/// bytes.
int clamd_reply_bound(const clamd_bounds& bounds, std::uint64_t bytes_unanswered);

/// Bounds from text "connect,ping,base,per_mib,cap[,check]" (whole seconds;
/// per_mib may be 0, the others at least 1; check 10 when not given);
/// false, bounds untouched, otherwise.
bool parse_clamd_bounds(std::string_view text, clamd_bounds& bounds);

struct scan_settings {
  /// Host path of a ClamAV database file or a folder of them (in-process).
  std::string signatures = host::default_signature_folder();
  /// The sysop named them (KRONDELL_SIGNATURES), rather than the default.
  bool signatures_named = false;
  /// Empty: scan in-process. An absolute host path: clamd's local socket,
  /// files sent by path. "host:port" (or "[v6]:port"): clamd over TCP,
  /// files streamed.
  std::string clamd;
  /// When set (neither KRONDELL_CLAMD nor KRONDELL_SIGNATURES was), the
  /// clamd.conf of the host's own clamd: that clamd scans when it answers,
  /// else libclamav in-process does (local_clamd.cpp).
  std::string local_clamd_conf;
  /// Added to the Engine line when the clamd of `clamd` scans.
  std::string clamd_note;
  /// How long any clamd (named, the host's own, or Windows' service) is
  /// waited for.
  clamd_bounds clamd_limits;
  /// How the report names the target (the DOS path the caller was given);
  /// empty: the host path.
  std::string target_label;
  scan_limits limits;
};

/// The hint shown wherever a scan failed for want of signatures.
inline constexpr const char* no_signatures_hint = "run freshclam, or set KRONDELL_SIGNATURES";
/// Settings from the environment: KRONDELL_SIGNATURES (unset or empty:
/// the host's signature folder) and KRONDELL_CLAMD (unset or empty:
/// in-process). With both unset or empty, the host's own clamd when it
/// answers (its clamd.conf: /etc/clamav/clamd.conf, or for tests
/// KRONDELL_TEST_CLAMD_CONF).
/// KRONDELL_CLAMD_NOTE: words on the clamd of KRONDELL_CLAMD that the
/// report's Engine line adds (a backlog names the clamd it started).
/// KRONDELL_TEST_CLAMD_BOUNDS: other clamd bounds, as parse_clamd_bounds
/// reads them (tests make them short).
scan_settings settings_from_environment();

/// What came of scanning one file.
struct file_verdict {
  enum class kind { clean, found, error };
  kind result = kind::clean;
  std::string detail;  ///< signature name (found) or message (error)
};

/// A file opened for scanning, and the host path it was opened by.
struct open_file {
  std::FILE* stream = nullptr;
  const std::string* host_path = nullptr;
};

/// One engine: libclamav in-process or a clamd client.
class scan_backend {
public:
  virtual ~scan_backend() = default;
  /// Readies the engine; false (with message) when it cannot scan at all.
  virtual bool start(std::string& message) = 0;
  /// Scans one regular file.
  virtual file_verdict scan_file(const std::string& host_path) = 0;
  /// Scans one regular file already open (at its start): an engine that can
  /// reads the open file, so nothing swapped in at the path is read
  /// instead. By default, scan_file.
  virtual file_verdict scan_open_file(std::FILE* file, const std::string& host_path) {
    (void)file;
    return scan_file(host_path);
  }
  /// Scans several open files (each at its start, none null) in one go, so
  /// an engine behind a connection can pipeline them; one verdict per file,
  /// in order. By default, scan_open_file for each.
  virtual std::vector<file_verdict> scan_open_files(const std::vector<open_file>& files) {
    std::vector<file_verdict> verdicts;
    verdicts.reserve(files.size());
    for (const open_file& file : files) verdicts.push_back(scan_open_file(file.stream, *file.host_path));
    return verdicts;
  }
  /// How many files scan_open_files should get at once: 1 for an engine
  /// that gains nothing from more (each file is then opened just before it
  /// is scanned).
  virtual std::size_t batch_size() const { return 1; }
  /// After a failed start: whether it failed because no signatures were
  /// found anywhere it looked.
  virtual bool lacks_signatures() const { return false; }
  /// Why the engine stopped scanning for the rest of this scan (a clamd
  /// that could not be reached, did not answer in time or kept dropping the
  /// connection); empty while it scans.
  virtual std::string failure() const { return {}; }
  /// What the sysop should know of the engine while it scans: a clamd
  /// that does not alert on encrypted files (encryption_probe.h). Empty
  /// when nothing.
  virtual std::string warning() const { return {}; }
  /// A line naming the engine for the report.
  virtual std::string describe() const = 0;
};

/// Whether this build has an engine of its own (libclamav); Windows' has
/// none and scans through clamd only.
bool scans_in_process();

/// Why KRONDELL_SIGNATURES is refused by a build that scans through clamd
/// only: the report's and the sysop's block's reason.
inline constexpr const char* signatures_refused =
    "KRONDELL_SIGNATURES is not read here: clamd loads the signatures (DatabaseDirectory in its clamd.conf); "
    "unset it";

/// The back end the settings select (not yet started). On a build without
/// an engine of its own, signatures named (KRONDELL_SIGNATURES) refuse to
/// start, whatever else is set.
std::unique_ptr<scan_backend> make_backend(const scan_settings& settings);

/// libclamav in-process.
std::unique_ptr<scan_backend> make_clamav_backend(const scan_settings& settings);

/// The host's own clamd when it answers, else libclamav in-process.
std::unique_ptr<scan_backend> make_local_or_in_process_backend(const scan_settings& settings);

/// clamd client (clamd_client.cpp); address as in scan_settings::clamd.
std::unique_ptr<scan_backend> make_clamd_backend(const std::string& address, const clamd_bounds& bounds = {});

/// The report's line that says why the engine stopped scanning (see
/// scan_backend::failure), before the reason.
inline constexpr const char* engine_failure_key = "Engine failure: ";

/// Scans host_target, appends one block to host_report and returns a
/// scan_exit code; summary gets a short human summary for standard output.
/// Findings outrank errors: an error only turns a clean result into
/// scan_exit_failed. A report that cannot be written does the same, and so
/// does a report path that names a symlink or anything but a regular file
/// (never followed or written). A file that is not regular when it is
/// opened (a FIFO swapped in after the listing) is an error, never waited
/// on.
int scan_target(const scan_settings& settings, const std::string& host_target,
                const std::string& host_report, std::string& summary);

/// As above with a given back end (tests pass their own).
int scan_target_with(scan_backend& backend, const scan_settings& settings,
                     const std::string& host_target,
                     const std::string& host_report, std::string& summary);

/// What a scan tells its caller: the summary, and each finding named by its
/// chain ("FOUND GAME.ZIP > INNER.ARC > DEEP.COM: <signature>",
/// "INCOMPLETE GAME.ZIP > SECRET.DOC: <reason>"), as in the report.
struct scan_output {
  std::string summary;
  std::vector<std::string> chains;
};
int scan_target(const scan_settings& settings, const std::string& host_target,
                const std::string& host_report, scan_output& output);
int scan_target_with(scan_backend& backend, const scan_settings& settings,
                     const std::string& host_target,
                     const std::string& host_report, scan_output& output);

}  // namespace krondell
