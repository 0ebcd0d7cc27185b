// Choosing the next upload to check.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "check_outcome.h"
#include "console.h"
#include "dir_list.h"
#include "file_check.h"
#include "file_kind.h"
#include "kinds_table.h"
#include "run_stop.h"
#include "scanned_log.h"

namespace krondell {

class dos_system;
class logged_files;
class tool_runner;

/// The normal files of one watched directory, as DOS paths in search order.
struct folder_files {
  std::size_t dir_index = 0;
  std::vector<std::string> paths;
};

struct upload_candidate {
  std::string path;
  classified_file kind;
};

/// A file's kind, asked only of files the log does not list (it may read
/// the file's first bytes).
using kind_of_file = std::function<classified_file(const std::string& path)>;

/// Uploads whose check did not complete, by their place in the retry list.
using retry_order = std::unordered_map<std::string, std::size_t>;
retry_order order_of(const std::vector<std::string>& retry_paths);

/// The choice of the next upload, offered the watched directories' files
/// in directory and search order: the first one worth checking that
/// neither the log nor the retry list holds, else the retried one earliest
/// in the retry list. The run's search and the table test share it.
class upload_chooser {
public:
  upload_chooser(const logged_files& logged, const retry_order& retries, const kind_of_file& kind_of)
      : logged_(logged), retries_(retries), kind_of_(kind_of) {}
  /// Takes one file of directory `dir_index`; true once the choice is made
  /// (a new upload), so the walk can stop there.
  bool offer(std::size_t dir_index, const std::string& path);
  std::optional<upload_candidate> choice() const;

private:
  const logged_files& logged_;
  const retry_order& retries_;
  const kind_of_file& kind_of_;
  std::optional<upload_candidate> fresh_;
  std::optional<std::pair<std::size_t, upload_candidate>> earliest_retry_;
};

/// The choice over directories already listed.
std::optional<upload_candidate> choose_next_upload(const std::vector<folder_files>& folders,
                                                   const logged_files& logged, const retry_order& retries,
                                                   const kind_of_file& kind_of);

/// Walks a watched directory's normal files ("<dir>\*.*") in search order
/// until `visit` returns false; a name that makes the path too long is said
/// and ends the walk. Only files the log does not list (per `fresh`) are
/// visited, each read afresh first: a listing kept from an earlier run can
/// miss what leaves the folder's stamps alone (a file hidden since, or
/// rewritten in place), and one that is no longer a normal file is passed.
void walk_watched_dir(dos_system& dos, std::string_view dir, const std::function<bool(const std::string&)>& fresh,
                      const std::function<bool(std::string)>& visit);

/// Says "No Compressed files found to scan".
void say_nothing_to_check(console& out);

/// Checks the next upload, or says "No Compressed files found to scan".
/// The outcome of the check when there was one.
/// Directories marked in `unchanged` hold nothing new and are not searched.
step_result<std::optional<check_outcome>> find_next_file(dos_system& dos, tool_runner& tools,
                                                          const check_setting& setting, const scanned_log& log,
                                                          const unchanged_dirs& unchanged = {});

/// Why the upload a run was told of is not checked.
enum class upload_refusal { none, not_a_file, not_watched, checked_before, kind_not_checked };

/// The upload a run was told of (a DOS or host path), as the search would
/// name it, when it lies in a watched folder, is worth checking and the log
/// does not list it; else nothing, `why` says why in one line and `refusal`
/// which reason it is. A host path that no mapped drive holds is in no
/// watched folder, whether or not it names a file. Refused as checked
/// before, its path as the log names it goes to `logged_path`.
std::optional<upload_candidate> named_upload(dos_system& dos, const check_setting& setting, const scanned_log& log,
                                             std::string_view upload, std::string& why, upload_refusal& refusal,
                                             std::string* logged_path = nullptr);

/// What a hook's run given a name that is not a file says, on the console
/// and in the sysop's log.
constexpr const char* upload_cmd_advice = "UPLOAD_CMD must quote its arguments ('%1' '%2' '%3')";

/// How a run takes the upload it was told of.
enum class named_use {
  or_next,  // by hand: one that cannot be checked is said, and the next upload is checked
  hook,     // WWIV's hook: as or_next, but a name that is not a file checks nothing and the sysop's log says so
  alone,    // the watch: nothing else is checked, and one checked before is checked again when its bytes
            // are not those its last record names (written anew under its name)
  told,     // an FTP server's hook: as alone, and one outside the watched folders or of a kind not checked
            // is said in the sysop's log too
};

/// Checks the upload named on the command line when it can be, else says
/// why and, used or_next or hook, checks the next one as find_next_file
/// does. From the hook, a name that is not a file (missing, a folder, or
/// cut short where the board's command line split it) checks nothing: a
/// block in the sysop's log says so, and the run stops with
/// upload_not_a_file.
step_result<std::optional<check_outcome>> check_named_upload(dos_system& dos, tool_runner& tools,
                                                             const check_setting& setting, const scanned_log& log,
                                                             std::string_view upload,
                                                             named_use use = named_use::or_next);

/// The uploads waiting to be checked, in search order: worth checking and
/// not in the log (those on the retry list too).
std::vector<std::string> waiting_uploads(dos_system& dos, const check_setting& setting, const scanned_log& log);

/// The uploads a backlog checks, in the order runs one after another would
/// take them: those not on the retry list in search order, then the listed
/// ones in the list's order; with no log yet (`first_run`), the first ZIP of
/// the first directory holding one goes first.
std::vector<upload_candidate> backlog_uploads(dos_system& dos, const check_setting& setting, const scanned_log& log,
                                              bool first_run);

/// How many uploads wait to be checked: worth checking and not in the log.
std::size_t count_waiting(dos_system& dos, const check_setting& setting, const scanned_log& log);

/// A run without a log checks the first ZIP of the first directory that
/// holds one, or when none does, the first upload worth checking; the log
/// is made before the check.
step_result<std::optional<check_outcome>> check_first_upload(dos_system& dos, tool_runner& tools,
                                                              const check_setting& setting, const scanned_log& log);

}  // namespace krondell
