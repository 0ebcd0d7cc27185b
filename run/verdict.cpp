#include "verdict.h"

#include <chrono>
#include <memory>

#include "background_program.h"
#include "chain_file.h"
#include "dos_paths.h"
#include "dos_probes.h"
#include "dos_system.h"
#include "file_check.h"
#include "host_paths.h"
#include "host_program.h"
#include "new_file.h"
#include "quarantine_moves.h"
#include "run_lock.h"
#include "stop_message.h"
#include "sysop_log.h"
#include "tool_search.h"
#include "upload_copy.h"

namespace krondell {
namespace {

constexpr const char* usage = "usage: krondell --verdict [--copy-infected FOLDER] FILE [CHAIN-FOLDER]";
constexpr const char* copy_option = "--copy-infected";

// The private folder's parts: the scratch folder, the check's console and
// its answer. The scanner's report goes into the folder itself.
constexpr const char* private_prefix = "krondell-verdict-";
constexpr const char* scratch_name = "WORK";
constexpr const char* log_name = "CHECK.LOG";
constexpr const char* answer_name = "ANSWER.TXT";
constexpr std::size_t answer_limit = 1 << 20;

// The last few lines a check wrote to its console, for a check that left
// no answer.
std::vector<std::string> last_lines(const std::string& text, std::size_t count) {
  std::vector<std::string> lines;
  std::size_t end = text.size();
  while (end > 0 && lines.size() < count) {
    const std::size_t start = text.rfind('\n', end - 1);
    const std::size_t from = start == std::string::npos ? 0 : start + 1;
    std::string line = text.substr(from, end - from);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (!line.empty()) lines.insert(lines.begin(), line);
    if (start == std::string::npos) break;
    end = start;
  }
  return lines;
}

std::string absolute_folder_of(const std::string& path) {
  return host_parent_folder(absolute_host_path(path));
}

}  // namespace

std::optional<verdict_request> parse_verdict_request(const std::vector<std::string>& words, std::string& why) {
  verdict_request request;
  std::size_t at = 0;
  for (; at < words.size() && words[at].rfind("--", 0) == 0; ++at) {
    if (words[at] == "--") {
      ++at;
      break;
    }
    if (words[at] != copy_option || at + 1 >= words.size() || words[at + 1].empty()) {
      why =
          words[at] == copy_option ? std::string(copy_option) + " needs a folder. " + usage : words[at] + "? " + usage;
      return std::nullopt;
    }
    request.copy_to = words[++at];
  }
  const std::size_t left = words.size() - at;
  if (left < 1 || left > 2 || words[at].empty()) {
    why = usage;
    return std::nullopt;
  }
  request.file = words[at];
  if (left == 2) request.chain_folder = words[at + 1];
  return request;
}

std::array<std::string, 26> with_drives_for(std::array<std::string, 26> drives,
                                            const std::vector<std::string>& folders) {
  for (const std::string& folder : folders) {
    bool held = false;
    for (const std::string& root : drives) held = held || (!root.empty() && host::is_within(folder, root));
    if (held) continue;
    for (int letter = 'Z'; letter >= 'D'; --letter) {
      std::string& root = drives[static_cast<std::size_t>(letter - 'A')];
      if (!root.empty()) continue;
      root = folder;
      break;
    }
  }
  return drives;
}

std::vector<std::string> verdict_check_folders(const std::vector<std::string>& arguments) {
  std::vector<std::string> folders;
  if (arguments.size() < 3) return folders;
  folders.push_back(absolute_host_path(arguments[2]));
  std::string why;
  const auto request = parse_verdict_request(std::vector<std::string>(arguments.begin() + 3, arguments.end()), why);
  if (!request) return folders;
  // Only folders that are there: a DOS path given is no host folder.
  const std::string upload_folder = absolute_folder_of(request->file);
  if (host_entry_at(upload_folder) == host_entry::folder) folders.push_back(upload_folder);
  if (!request->chain_folder.empty() && host_entry_at(request->chain_folder) == host_entry::folder)
    folders.push_back(absolute_host_path(request->chain_folder));
  return folders;
}

verdict_answer guarded_answer(const guarded_end& end, const std::string& answer_text, const std::string& file,
                              const std::vector<std::string>& last_words) {
  const std::optional<verdict_answer> answer = parse_verdict_answer(answer_text);
  if (end.how == guarded_end::way::exited && answer && answer->status == end.status) return *answer;
  std::string why;
  switch (end.how) {
    case guarded_end::way::exited:
      why = "its check ended with status " + std::to_string(end.status) + " and no answer";
      break;
    case guarded_end::way::signalled: why = "its check was ended by a signal or a crash"; break;
    case guarded_end::way::not_started: why = "its check could not be started"; break;
  }
  if (end.interrupted) why += ", after krondell was asked to stop";
  verdict_answer unchecked = unchecked_answer(file + ": " + why + ": not passed");
  for (const std::string& line : last_words) unchecked.err.push_back("krondell: the check said: " + line);
  return unchecked;
}

verdict_answer run_verdict(const std::vector<std::string>& arguments) {
  const std::vector<std::string> words(arguments.begin() + 2, arguments.end());
  std::string why;
  const std::optional<verdict_request> request = parse_verdict_request(words, why);
  if (!request) return unchecked_answer(why);
  const std::unique_ptr<temporary_folder> folder = temporary_folder::make_owned(private_prefix);
  if (!folder || !folder->make_folder(scratch_name))
    return unchecked_answer(request->file + ": no private folder could be made for its check under TMPDIR");
  // A board that kills a check it waited too long for kills this process
  // too (ENiGMA's timeout kills the process group): the folder it left,
  // with the copy of an upload in it, goes now.
  folder->remove_abandoned(private_prefix);
  std::vector<std::string> check = {arguments.front(), verdict_check_word, folder->path()};
  check.insert(check.end(), words.begin(), words.end());
  const guarded_end end = run_self_guarded(check, folder->inside(log_name));
  return guarded_answer(end, read_host_file(folder->inside(answer_name), answer_limit), request->file,
                        last_lines(read_host_file_tail(folder->inside(log_name), 4096), 3));
}

namespace {

// What the check works with, as DOS paths.
struct verdict_places {
  std::string scratch;
  std::string report_folder;
  std::string upload;
};

// The private folder's parts and the file as DOS paths; nothing, and
// `why`, when the file is no file or its path cannot be taken.
std::optional<verdict_places> places_for(dos_system& dos, const std::string& folder, const std::string& file,
                                         std::string& why) {
  verdict_places places;
  places.report_folder = with_room_for_names(dos, dos_path_of(dos, folder));
  places.scratch = with_room_for_names(dos, dos_path_of(dos, host::join_path(folder, scratch_name)));
  const std::optional<std::string> upload = fitting_path(dos, dos_path_of(dos, file));
  if (!upload) {
    why = "its path does not fit a DOS path, nor under its DOS names";
    return std::nullopt;
  }
  const resolved_path found = resolve_dos_path(dos, *upload);
  if (found.status != resolve_status::found || found.entry == nullptr ||
      (found.entry->attributes & attr::directory) != 0) {
    why = "it is not a file";
    return std::nullopt;
  }
  places.upload = *upload;
  return places;
}

// The board's SCANNED folder (made when missing) and sysop's log, as the
// chain file in `chain_folder` names them.
step_result<check_setting> board_records(dos_system& dos, const std::string& chain_folder) {
  const std::optional<std::string> folder = fitting_path(dos, dos_path_of(dos, chain_folder));
  if (!folder) return stop_for(stop_reason::path_too_long, chain_folder);
  step_result<chain_values> values = read_chain_in(dos, *folder);
  if (!values.ok()) return values.stop();
  check_setting board;
  board.scanned_dir = values.value().base_dir;
  board.sysop_log_path = values.value().sysop_log_path;
  if (!append_fitting(dos, board.scanned_dir, "SCANNED"))
    return stop_for(stop_reason::path_too_long, board.scanned_dir + "SCANNED");
  if (!probe_entry(dos, board.scanned_dir).found) create_directory(dos, board.scanned_dir);
  board.scanned_dir = with_room_for_names(dos, board.scanned_dir);
  return board;
}

// The check's report, block and record on the board. Runs that share the
// SCANNED folder take turns with it: a run reads its scan's part of the
// report from where the report ended before its scan.
step_status record_on_board(dos_system& dos, const std::string& chain_folder, check_outcome& outcome, double seconds) {
  step_result<check_setting> board = board_records(dos, chain_folder);
  if (!board.ok()) return board.stop();
  std::vector<std::unique_ptr<folder_lock>> locks;
  folder_lock::acquire_all(
      dos, {board.value().scanned_dir}, [] {}, locks);
  return record_check_alone(dos, board.value(), outcome, seconds);
}

// A copy of an infected file kept before the board deletes it, with the
// check's block and report beside it once they are written.
void keep_copy(dos_system& dos, const verdict_request& request, check_outcome& outcome, verdict_answer& answer) {
  std::string from;
  std::string why = "its host path is not known";
  if (dos_to_host_path(dos, outcome.upload, from)) {
    if (auto copied = copy_into_folder(from, host::last_component(from), request.copy_to, outcome.sha256, why)) {
      outcome.copied_to = *copied;
      return;
    }
  }
  answer.err.push_back("krondell: " + request.file + ": no copy kept in " + request.copy_to + ": " + why);
}

void leave_note_beside_copy(dos_system& dos, const check_outcome& outcome) {
  if (outcome.copied_to.empty()) return;
  std::string text = format_sysop_entry(outcome) + "\n";
  text += read_file_from(dos, outcome.report_path, outcome.report_start, 1 << 20);
  leave_note_beside(outcome.copied_to, text);
}

verdict_answer check_for_verdict(dos_system& dos, tool_runner& tools, const verdict_request& request,
                                 const std::string& folder) {
  install_fail_without_prompting(dos);
  std::string why;
  const std::optional<verdict_places> places = places_for(dos, folder, request.file, why);
  if (!places) return unchecked_answer(request.file + ": " + why);
  check_setting setting;
  setting.scratch_dir = places->scratch;
  setting.scanned_dir = places->report_folder;
  setting.tools = find_tools(tools);
  setting.kinds = load_kinds(dos, tools);
  for (const std::string& error : setting.kinds.errors) dos.out().printf("%s\n", error.c_str());
  classified_file kind = classify_upload(dos, setting, places->upload);
  // Asked of this one file, the check is made whatever KINDS.TXT passes over.
  if (kind.kind == FileKind::none) kind = {FileKind::plain, nullptr};
  const auto start = std::chrono::steady_clock::now();
  check_outcome outcome = check_file_alone(dos, tools, setting, places->upload, kind);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  verdict_answer answer = answer_for(outcome, request.file);
  if (!request.copy_to.empty() && answer.status == verdict_infected) keep_copy(dos, request, outcome, answer);
  if (!request.chain_folder.empty()) {
    if (step_status failed = record_on_board(dos, request.chain_folder, outcome, took.count()))
      answer.err.push_back("krondell: " + request.file +
                           ": its check is not on the board's record: " + stop_message(failed->reason, failed->path));
  }
  leave_note_beside_copy(dos, outcome);
  return answer;
}

}  // namespace

int run_verdict_check(dos_system& dos, tool_runner& tools, const std::vector<std::string>& arguments) {
  if (arguments.size() < 3) return verdict_unchecked;
  const std::string folder = arguments[2];
  std::string why;
  const std::optional<verdict_request> request =
      parse_verdict_request(std::vector<std::string>(arguments.begin() + 3, arguments.end()), why);
  const verdict_answer answer = request ? check_for_verdict(dos, tools, *request, folder) : unchecked_answer(why);
  dos.out().flush();
  // An answer that cannot be left is none: the guard says so.
  const std::string text = format_verdict_answer(answer);
  auto file = new_file::create_host(host::join_path(folder, answer_name));
  if (!file || !file->write(text.data(), text.size()) || !file->close()) return verdict_unchecked;
  return answer.status;
}

}  // namespace krondell
