#include "quarantine_moves.h"

#include <algorithm>
#include <charconv>

#include "dos_probes.h"
#include "dos_system.h"
#include "host_paths.h"
#include "new_file.h"
#include "scanned_log.h"

namespace krondell {
namespace {

constexpr std::string_view journal_header = "KRONDELL MOVES 1";
constexpr std::string_view moving_state = "moving";
constexpr std::string_view failed_state = "not-moved";
constexpr std::string_view unsaid_state = "unsaid";

std::string_view state_text(move_state state) {
  switch (state) {
    case move_state::moving: return moving_state;
    case move_state::failed: return failed_state;
    case move_state::unsaid: return unsaid_state;
  }
  return moving_state;
}

std::optional<move_state> state_of(std::string_view text) {
  if (text == moving_state) return move_state::moving;
  if (text == failed_state) return move_state::failed;
  if (text == unsaid_state) return move_state::unsaid;
  return std::nullopt;
}

// Paths may hold any byte but NUL: the ones that would break a line, a
// field or a DOS text file are written as %XX.
std::string escaped(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '%') {
      out += '%';
      out += hex[byte >> 4];
      out += hex[byte & 15];
    } else {
      out += c;
    }
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> unescaped(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex_value(text[i + 1]);
    const int low = hex_value(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  for (std::size_t start = 0;;) {
    const std::size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
    if (tab == std::string_view::npos) return fields;
    start = tab + 1;
  }
}

bool is_sha256_hex(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::optional<quarantine_move> parse_move(std::string_view line) {
  const std::vector<std::string_view> fields = fields_of(line);
  const std::optional<move_state> state = fields.size() == 7 ? state_of(fields[0]) : std::nullopt;
  if (!state) return std::nullopt;
  quarantine_move move;
  move.state = *state;
  std::string* texts[] = {&move.upload, &move.where.from, &move.where.staged, &move.where.to};
  for (std::size_t i = 0; i < 4; ++i) {
    std::optional<std::string> text = unescaped(fields[i + 1]);
    if (!text || text->empty()) return std::nullopt;
    *texts[i] = std::move(*text);
  }
  const std::string_view size = fields[5];
  const auto [end, error] = std::from_chars(size.data(), size.data() + size.size(), move.size);
  if (error != std::errc() || end != size.data() + size.size() || !is_sha256_hex(fields[6])) return std::nullopt;
  move.sha256 = std::string(fields[6]);
  return move;
}

// Whether the file at a host path holds the bytes found infected.
bool holds_the_bytes(const std::string& path, const quarantine_move& move) {
  const auto digest = host_file_digest(path);
  return digest && digest->second == move.size && digest->first == move.sha256;
}

}  // namespace

std::string format_move_journal(const std::vector<quarantine_move>& moves) {
  std::string text(journal_header);
  text += '\n';
  for (const quarantine_move& move : moves) {
    text += state_text(move.state);
    for (const std::string* field : {&move.upload, &move.where.from, &move.where.staged, &move.where.to}) {
      text += '\t';
      text += escaped(*field);
    }
    text += '\t' + std::to_string(move.size) + '\t' + move.sha256 + '\n';
  }
  return text;
}

std::vector<quarantine_move> parse_move_journal(std::string_view text, std::size_t* unreadable) {
  std::vector<quarantine_move> moves;
  std::size_t bad = 0;
  bool first = true;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (std::exchange(first, false) && line == journal_header) continue;
    if (line.empty()) continue;
    if (std::optional<quarantine_move> move = parse_move(line)) {
      moves.push_back(std::move(*move));
    } else {
      ++bad;
    }
  }
  if (unreadable != nullptr) *unreadable = bad;
  return moves;
}

move_journal::move_journal(std::string_view scanned_dir) {
  std::string path(scanned_dir);
  if (append_limited(path, "\\KRONDELL.MOV")) path_ = std::move(path);
}

std::vector<quarantine_move> move_journal::load(dos_system& dos, std::size_t* unreadable) const {
  if (unreadable != nullptr) *unreadable = 0;
  if (path_.empty() || !file_exists(dos, path_)) return {};
  return parse_move_journal(read_file_from(dos, path_, 0, std::size_t{16} << 20), unreadable);
}

step_status move_journal::rewrite(dos_system& dos, const std::vector<quarantine_move>& moves) const {
  if (moves.empty()) {
    if (!file_exists(dos, path_) || delete_file(dos, path_)) return {};
    return stop_for(stop_reason::write_failed, path_);
  }
  return replace_file(dos, path_, format_move_journal(moves));
}

step_status move_journal::put(dos_system& dos, const quarantine_move& move) const {
  if (path_.empty()) return stop_for(stop_reason::path_too_long, "KRONDELL.MOV");
  std::vector<quarantine_move> moves = load(dos);
  std::erase_if(moves, [&move](const quarantine_move& listed) { return listed.upload == move.upload; });
  moves.push_back(move);
  return rewrite(dos, moves);
}

step_status move_journal::drop(dos_system& dos, std::string_view upload) const {
  if (path_.empty()) return {};
  std::vector<quarantine_move> moves = load(dos);
  const std::size_t before = moves.size();
  std::erase_if(moves, [upload](const quarantine_move& listed) { return listed.upload == upload; });
  return moves.size() == before ? step_status() : rewrite(dos, moves);
}

bool stage_quarantine_move(quarantine_move& move, std::string& why) { return stage_move(move.where, why); }

bool finish_quarantine_move(dos_system& dos, const quarantine_move& move, std::string& why) {
  return finish_move(dos, move.where, why);
}

void leave_note_beside(const std::string& host_path, const std::string& text) {
  for (int number = 0; number < 100; ++number) {
    std::string path = host_path;
    if (number > 0) path += '.' + std::to_string(number);
    path += ".txt";
    auto note = new_file::create_host(path);
    if (!note) continue;
    if (!note->write(text.data(), text.size()) || !note->close()) note->discard();
    return;
  }
}

namespace {

// What a later run leaves beside an upload it moved: the block and the
// scanner's report of the check that found it are in the SCANNED folder.
std::string later_note(const quarantine_move& move) {
  return "Moved here from " + move.upload + " (" + move.where.from + ") by a later run of Krondelle.\n" +
         "It was found infected: its check is in KRONDELL.JSONL and SCANNED.TXT in the SCANNED folder.\n" +
         "SHA-256 " + move.sha256 + ", " + std::to_string(move.size) + " bytes.\n";
}

// A staged copy of the bytes is kept while the name it goes to is free;
// otherwise the move is planned afresh, as the folder is now.
bool take_fresh_names(dos_system& dos, quarantine_move& move, std::string& why) {
  move.where.staged_copy = host_file_exists(move.where.staged) && holds_the_bytes(move.where.staged, move);
  if (move.where.staged_copy && !host_file_exists(move.where.to)) return true;
  discard_host_file(move.where.staged);
  std::optional<planned_move> planned =
      plan_move_into_folder(dos, move.upload, host::parent_folder(move.where.to), why);
  if (!planned) return false;
  planned->from = move.where.from;
  move.where = std::move(*planned);
  return true;
}

// Once more, both steps; the line that says how it went.
std::string move_again(dos_system& dos, quarantine_move& move, bool& done) {
  std::string why;
  done = take_fresh_names(dos, move, why) && (move.where.staged_copy || stage_quarantine_move(move, why)) &&
         finish_quarantine_move(dos, move, why);
  if (!done) {
    const bool failed_before = move.state == move_state::failed;
    move.state = move_state::failed;
    return move.upload + (failed_before ? " is still NOT moved: " : " is NOT moved: ") + why;
  }
  leave_note_beside(move.where.to, later_note(move));
  return move.state == move_state::failed ? "Moved " + move.upload + " to " + move.where.to + ", which an earlier run could not move"
                     : "Moved " + move.upload + " to " + move.where.to +
                           ": a stopped run had found it infected and begun the move";
}

// One move on record, taken as far as it can go. True when it is off the
// record; `line` says what was done.
bool settle_one(dos_system& dos, quarantine_move& move, std::vector<std::string>& recheck, std::string& line) {
  const bool at_board = host_file_exists(move.where.from);
  if (host_file_exists(move.where.to) && holds_the_bytes(move.where.to, move)) {
    // It reached quarantine; the board's file went, or is still to go.
    std::string why;
    discard_host_file(move.where.staged);
    move.where.staged_copy = true;  // the copy has its name: the original is to go
    if (at_board && holds_the_bytes(move.where.from, move) && !finish_quarantine_move(dos, move, why)) {
      move.state = move_state::failed;
      line = move.upload + " is still NOT moved: " + why;
      return false;
    }
    if (move.state == move_state::unsaid) {
      line = "Moved " + move.upload + " to " + move.where.to +
             ": found infected by a run that could not write this log";
      return true;
    }
    if (!host_file_exists(move.where.to + ".txt")) leave_note_beside(move.where.to, later_note(move));
    line = "Finished moving " + move.upload + " to " + move.where.to + ": a stopped run had begun it";
    return true;
  }
  if (!at_board) {
    discard_host_file(move.where.staged);
    line = move.upload + ", found infected, is no longer on the board: nothing was moved";
    return true;
  }
  if (!holds_the_bytes(move.where.from, move)) {
    discard_host_file(move.where.staged);
    recheck.push_back(move.upload);
    line = move.upload + " changed after it was found infected: it is checked again";
    return true;
  }
  bool done = false;
  line = move_again(dos, move, done);
  return done;
}

}  // namespace

void settle_quarantine_moves(dos_system& dos, const move_journal& journal,
                             const std::function<bool(const std::vector<std::string>&)>& tell,
                             std::vector<std::string>& recheck) {
  std::vector<std::string> lines;
  std::size_t unreadable = 0;
  std::vector<quarantine_move> moves = journal.load(dos, &unreadable);
  if (unreadable > 0)
    lines.push_back(journal.path() + " has " + std::to_string(unreadable) +
                    " line(s) that do not read as moves: they are left out");
  if (moves.empty() && unreadable == 0) return;
  std::vector<quarantine_move> kept;
  std::vector<quarantine_move> done;
  for (quarantine_move& move : moves) {
    std::string line;
    (settle_one(dos, move, recheck, line) ? done : kept).push_back(move);
    lines.push_back(std::move(line));
  }
  // Not said: each move that reached quarantine stays on record, for a
  // later run to say.
  if (!tell(lines)) {
    for (quarantine_move& move : done) {
      if (!host_file_exists(move.where.to) || !holds_the_bytes(move.where.to, move)) continue;
      move.state = move_state::unsaid;
      kept.push_back(move);
    }
  }
  // A record that cannot be rewritten is settled again, to the same end,
  // by the next run.
  journal.rewrite(dos, kept);
}

}  // namespace krondell
