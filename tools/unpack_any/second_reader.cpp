/*
 * Runs an outside unpacker over an archive that a first reader could not finish, and takes over
 * the files the first reader did not keep. Both public read functions lead into
 * read_what_was_left, which takes the unread notes off the destination, copies the archive into a
 * work folder and tries the installed programs in order until one is judged clean. Each run is
 * measured against the archive's directory and against the digests of the members already kept.
 * Without a clean run the notes go back to the destination, followed by the problems found, so
 * nothing unread is lost silently.
 */
#include "second_reader.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <system_error>

#include "cab_scan.h"
#include "digest.h"
#include "environment.h"
#include "host_paths.h"
#include "host_program.h"
#include "new_file.h"
#include "origin_record.h"
#include "rar_scan.h"
#include "regular_file.h"
#include "special_entry.h"

namespace krondell {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t chunk_size = 64 * 1024;

// The archive as libarchive saw it, from `offset` on, seekable by offset.
class window_source : public random_source {
public:
  // An offset past the file's end leaves size_ at 0, so the window is empty and not an error.
  window_source(std::FILE* file, std::uint64_t offset) : file_(file), offset_(offset) {
    if (std::fseek(file_, 0, SEEK_END) == 0) {
      const long end = std::ftell(file_);
      if (end > 0 && static_cast<std::uint64_t>(end) >= offset_) size_ = static_cast<std::uint64_t>(end) - offset_;
    }
  }
  std::size_t read_at(std::uint64_t at, std::uint8_t* buffer, std::size_t size) override {
    // The limit is tested on the sum because fseek gets the position in the file, not the one in
    // the window.
    if (at > size_ || offset_ + at > static_cast<std::uint64_t>(std::numeric_limits<long>::max())) return 0;
    // Seeks on every read, so other users of the same stream may move its position between calls.
    if (std::fseek(file_, static_cast<long>(offset_ + at), SEEK_SET) != 0) return 0;
    return std::fread(buffer, 1, size, file_);
  }
  std::uint64_t size() const override { return size_; }

private:
  std::FILE* file_;
  std::uint64_t offset_;
  std::uint64_t size_ = 0;
};

// Nothing when the file cannot be opened or a read fails, so a digest always covers a whole file.
std::optional<std::string> file_digest(const std::string& path) {
  regular_open outcome = regular_open::ok;
  file_stream stream = open_regular_for_reading(path, outcome);
  if (!stream) return std::nullopt;
  sha256_hasher hasher;
  std::vector<char> chunk(chunk_size);
  for (;;) {
    const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), stream.get());
    if (got == 0) break;
    hasher.add(std::string_view(chunk.data(), got));
  }
  // fread returns 0 at the end and on an error alike; without this test a file read in part would
  // get a digest.
  if (std::ferror(stream.get()) != 0) return std::nullopt;
  return hex_digest(hasher.finish());
}

// Copies the archive's bytes (from its offset to the file's end) to a new
// file, for a reader that needs the archive alone.
bool copy_window(window_source& source, const std::string& path) {
  std::unique_ptr<new_file> out = new_file::create_host(path);
  if (!out) return false;
  std::vector<std::uint8_t> chunk(chunk_size);
  for (std::uint64_t at = 0; at < source.size();) {
    const std::size_t got = source.read_at(at, chunk.data(), chunk.size());
    // No bytes before the window's end means a failed read. Going on would loop for ever, since
    // `at` would stand still.
    if (got == 0 || !out->write(chunk.data(), got)) {
      out->discard();
      return false;
    }
    at += got;
  }
  return out->close();
}

// 7-Zip's name for a kind's format.
std::string seven_zip_type(archive_kind kind) {
  // Every kind but a cabinet becomes 7z, which suffices because second_readers names 7-Zip for
  // those two kinds alone.
  return kind == archive_kind::cab ? "Cab" : "7z";
}

// A limited run's end as run_host_program's result word.
int result_word(const limited_end& end) {
  // -1 and 256 lie outside the usual exit statuses of 0 to 255, and status_words turns them back
  // into words. A timeout does not get here from run_reader, which returns before it asks.
  switch (end.how) {
    case limited_end::way::exited: return end.status;
    case limited_end::way::not_started: return -1;
    default: return 256;
  }
}

std::string took_too_long(std::string_view label, int limit_ms) {
  return std::string(label) + " took too long and was ended after " + std::to_string(limit_ms / 1000) +
         " s: the archive was not read";
}

// How many listed members of a known size a file of that size stands for.
std::size_t written_whole(const std::vector<listed_member>& directory, const std::vector<reader_file>& files) {
  // Compares sizes as multisets, without names: listed 10, 10, 20 and written 10, 20, 30 share
  // two. The number serves the message about a failed reader and decides nothing.
  std::vector<std::uint64_t> listed, written;
  for (const auto& member : directory)
    if (member.size_known) listed.push_back(member.size);
  for (const auto& file : files) written.push_back(file.size);
  std::sort(listed.begin(), listed.end());
  std::sort(written.begin(), written.end());
  std::vector<std::uint64_t> both;
  std::set_intersection(listed.begin(), listed.end(), written.begin(), written.end(), std::back_inserter(both));
  return both.size();
}

bool same_name(std::string_view listed, std::string_view written) {
  // Folding replaces one byte by one byte, so names of different length cannot match.
  if (listed.size() != written.size()) return false;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    // Takes a backslash as a slash and ASCII small letters as capitals, so dir\a.txt matches
    // DIR/A.TXT. Other bytes, accented letters among them, must be equal.
    const auto fold = [](char ch) {
      if (ch == '\\') return '/';
      return ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch;
    };
    if (fold(listed[i]) != fold(written[i])) return false;
  }
  return true;
}

// Whether the reader wrote the member under its name, at its size.
bool written_as(const listed_member& member, const std::vector<reader_file>& files) {
  return std::any_of(files.begin(), files.end(), [&](const reader_file& file) {
    // With no listed size the name alone has to do.
    return same_name(member.name, file.path) && (!member.size_known || file.size == member.size);
  });
}

// `progress` follows the exit status of a reader that ran to its end.
std::string status_words(std::string_view label, int exit_code, std::string_view progress) {
  if (exit_code == -1) return std::string(label) + " could not be started";
  if (exit_code == 256) return std::string(label) + " was ended by a signal";
  return std::string(label) + " could not unpack it either (exit status " + std::to_string(exit_code) +
         std::string(progress) + ")";
}

// The directory of a kind whose listing UNPACK reads itself: a RAR's
// headers, a cabinet's file entries. Nothing when it cannot be read whole.
std::optional<std::vector<listed_member>> own_directory(std::FILE* file, std::uint64_t offset, archive_kind kind) {
  // The window already begins at the archive, hence the scans below start at 0.
  window_source source(file, offset);
  std::vector<listed_member> members;
  if (kind == archive_kind::rar4 || kind == archive_kind::rar5) {
    const rar_scan_result scan = scan_rar_headers(source, 0);
    // A partial list must not pass for the directory: a reader that unpacked everything would then
    // seem to have written too much.
    if (!scan.rar || scan.damaged || scan.members_cut || scan.headers_encrypted) return std::nullopt;
    // Folders are left out because collect_output does not report them either, and the two counts
    // are compared.
    for (const auto& member : scan.members)
      if (!member.directory) members.push_back({member.name, member.size, member.size_known});
    return members;
  }
  if (kind == archive_kind::cab) {
    const cab_scan_result scan = scan_cab_directory(source, 0);
    if (!scan.cab || scan.damaged || scan.spanned) return std::nullopt;
    for (const auto& member : scan.members) members.push_back({member.name, member.size, true});
    return members;
  }
  return std::nullopt;
}

// The name of the archive's copy the readers are given.
const char* archive_copy_name(archive_kind kind) {
  switch (kind) {
    case archive_kind::rar4:
    case archive_kind::rar5: return "ARCHIVE.RAR";
    case archive_kind::cab: return "ARCHIVE.CAB";
    case archive_kind::lzh: return "ARCHIVE.LZH";
    default: return "ARCHIVE.7Z";
  }
}

std::string found_program(reader_program reader) {
  // The commands stand in order of preference and the first one found on the path wins. An empty
  // result means the reader is not installed.
  for (const auto& name : reader_commands(reader)) {
    std::string path = find_on_host_path(name);
    if (!path.empty()) return path;
  }
  return {};
}

// The files a reader left in its folder, links not followed; what is
// neither a file, a link nor a folder goes to not_taken. False when the
// folder holds more than `limit` entries, folders counted.
bool collect_output(const fs::path& root, std::size_t limit, std::vector<reader_file>& files,
                    std::vector<std::string>& not_taken) {
  std::error_code error;
  // With no options set, the walk does not go into folders that are reached through a link.
  fs::recursive_directory_iterator walk(root, fs::directory_options::none, error);
  if (error) return false;
  std::size_t seen = 0;  // folders too: a reader may make many
  for (const fs::recursive_directory_iterator end; walk != end; walk.increment(error)) {
    if (error) return false;
    if (++seen > limit) return false;
    // Looks at the entry itself and not at what a link points to, so a link to a folder is handled
    // as a link.
    const fs::file_status status = walk->symlink_status(error);
    if (error) return false;
    // Relative to the output folder and with forward slashes, the form in which same_name compares
    // it and take_files joins it back.
    const std::string relative = walk->path().lexically_relative(root).generic_string();
    if (fs::is_directory(status)) continue;
    reader_file found;
    found.path = relative;
    if (fs::is_symlink(status)) {
      found.link = true;
      found.target = fs::read_symlink(walk->path(), error).string();
      if (error) return false;
      // A link stands for a file that holds its target's text, so that its size and digest can be
      // compared like those of any other member.
      found.size = found.target.size();
      found.sha256 = hex_digest(sha256(found.target));
    } else if (fs::is_regular_file(status)) {
      const auto size = walk->file_size(error);
      // Reached for regular files alone; opening a FIFO for reading could wait for a writer
      // without end.
      const auto digest = file_digest(walk->path().string());
      if (error || !digest) return false;
      found.size = size;
      found.sha256 = *digest;
    } else {
      not_taken.push_back(relative);
      continue;
    }
    files.push_back(std::move(found));
  }
  return true;
}

std::vector<kept_digest> digests_of_kept(unpack_dest& dest, std::size_t kept_before) {
  std::vector<kept_digest> digests;
  const auto& kept = dest.kept();
  // Members before kept_before were there before this archive's were added, and must not be looked
  // for in its output.
  for (std::size_t i = kept_before; i < kept.size(); ++i) {
    const auto digest = file_digest(host::join_path(dest.host_folder(), kept[i].dos_name));
    // The marker equals no digest, so a kept file that cannot be read back counts as unmatched and
    // does not slip through.
    digests.push_back({kept[i].stored, digest ? *digest : std::string("(unreadable)")});
  }
  return digests;
}

// Asked before a reader starts, because the reader writes to the disk by itself and the limits
// could not stop it on the way.
bool passes_limits(const std::vector<listed_member>& directory) {
  const unpack_limits limits = limits_from_environment();
  if (directory.size() > limits.max_entries) return false;
  std::uint64_t total = 0;
  for (const auto& member : directory) {
    // A size the directory does not give could be anything.
    if (!member.size_known) return false;
    // Compares with what is left of the total, which cannot wrap since the total never passes its
    // maximum. With a maximum of 100 and 80 used, 20 more pass and 21 do not.
    if (member.size > limits.max_entry_bytes || member.size > limits.max_total_bytes - total) return false;
    total += member.size;
  }
  return true;
}

// One reader's run over the archive copy, in a folder of its own below
// `root`: its judgement, and its files.
struct reader_run {
  reader_judgement judgement;
  // judgement.take holds indexes into this list, so its order must stay as it was when the run was
  // judged.
  std::vector<reader_file> files;
  fs::path output;
};

// What the first reader made of the archive: its name, and the members it
// kept.
struct first_pass {
  const char* label;
  std::vector<kept_digest> kept;
};

// Lists if needed, checks the limits, unpacks, collects and judges, in that order. Each early
// return leaves a problem in the judgement and no files, so the caller has nothing to take from a
// run that was not judged.
reader_run run_reader(reader_program reader, const std::string& program, const fs::path& root,
                      const std::string& archive, archive_kind kind, int limit_ms,
                      const std::optional<std::vector<listed_member>>& own, const first_pass& first) {
  reader_run run;
  const char* label = reader_label(reader);
  // Named after the reader's first command, so two readers tried in turn do not mix their output,
  // listing or log.
  const fs::path work = root / (std::string(reader_commands(reader).front()));
  run.output = work / "OUT";
  std::error_code error;
  fs::create_directories(run.output, error);
  if (error) {
    run.judgement.problems.push_back({"(archive)", std::string(label) + ": no folder to unpack into"});
    return run;
  }
  std::optional<std::vector<listed_member>> directory = own;
  // Also reached for a cabinet whose file entries could not be read whole. The other readers have
  // no such way to a directory and are refused below.
  if (reader == reader_program::seven_zip && !directory) {
    // 7-Zip's own listing when UNPACK reads no directory of the kind.
    const std::string listing_path = (work / "LIST.TXT").string();
    // -slt prints the "key = value" blocks that parse_seven_zip_listing reads, -ba leaves out the
    // banner around them, and the empty -p keeps 7-Zip from asking for a password.
    const std::vector<std::string> arguments = {program, "l",    "-slt", "-ba", "-p", "-t" + seven_zip_type(kind),
                                                "--",    archive};
    const limited_end listed = run_host_program_limited(program, arguments, listing_path, limit_ms);
    if (listed.how == limited_end::way::timed_out) {
      run.judgement.problems.push_back({"(archive)", took_too_long(label, limit_ms)});
      return run;
    }
    // A listing that failed leaves the directory unset, which ends the run at the next check.
    if (listed.how == limited_end::way::exited && listed.status == 0) {
      regular_open outcome = regular_open::ok;
      file_stream text = open_regular_for_reading(listing_path, outcome);
      std::string body;
      std::vector<char> chunk(chunk_size);
      for (std::size_t got = 0; text && (got = std::fread(chunk.data(), 1, chunk.size(), text.get())) > 0;) {
        if (body.size() + got > (16u << 20)) break;
        body.append(chunk.data(), got);
      }
      bool whole = false;
      auto members = parse_seven_zip_listing(body, whole);
      // A listing with lines that could not be placed is dropped as a whole, not used in part.
      if (whole) directory = std::move(members);
    }
  }
  // Without a directory there is no measure for the output, so the reader is not even started.
  if (!directory) {
    run.judgement.problems.push_back(
        {"(archive)", std::string("its directory could not be read whole to check what ") + label + " unpacks"});
    return run;
  }
  if (!passes_limits(*directory)) {
    run.judgement.problems.push_back(
        {"(archive)",
         std::string(label) +
             " not started: the members it would write pass the unpack limit, or their sizes are not listed"});
    return run;
  }
  // What it prints goes to a log of its own, not into UNPACK's output.
  const limited_end end =
      run_host_program_limited(program, extract_arguments(reader, program, archive, run.output.string(), kind),
                               (work / "LOG.TXT").string(), limit_ms);
  if (end.how == limited_end::way::timed_out) {
    // What it wrote before it was ended is some of the archive at best.
    run.judgement.problems.push_back({"(archive)", took_too_long(label, limit_ms)});
    return run;
  }
  const int exit_code = result_word(end);
  std::vector<std::string> not_taken;
  const unpack_limits limits = limits_from_environment();
  // Folders count towards this limit although the directory leaves them out, hence the room beyond
  // the listed members. With 1000 entries allowed and 200 listed, the walk gives up after 1264.
  if (!collect_output(run.output, limits.max_entries + directory->size() + 64, run.files, not_taken)) {
    run.judgement.problems.push_back({"(archive)", std::string(label) + "'s output could not be read whole"});
    // The walk may have stopped anywhere, so the files it had found are not offered as the
    // reader's result.
    run.files.clear();
    return run;
  }
  // The directory is present by now, so the judge's branch for a null pointer does not apply to
  // this call.
  run.judgement = judge_reader_run(label, &*directory, exit_code, run.files, not_taken, first.kept, first.label);
  return run;
}

void note_all(unpack_dest& dest, const std::vector<unread_member>& notes) {
  for (const auto& note : notes) dest.not_unpacked(note.stored, note.reason);
}

void take_files(unpack_dest& dest, const reader_run& run, const char* label) {
  for (const std::size_t index : run.judgement.take) {
    const reader_file& file = run.files[index];
    if (file.link) {
      write_link_as_file(dest, file.path, file.target);
    } else {
      // The path comes from the walk below the output folder and not from the archive's own names,
      // so the joined source path begins in that folder.
      dest.write_from_file((run.output / fs::path(file.path)).string(), file.path, file.size, label);
    }
    // Asked after each file, so that the rest is left once a limit has been passed.
    if (dest.over_limit()) return;
  }
}

}  // namespace

std::vector<reader_program> second_readers(archive_kind kind) {
  // The order counts: the readers are tried as listed, and the first clean one ends the search. A
  // cabinet thus goes to cabextract before 7-Zip.
  switch (kind) {
    case archive_kind::seven_zip: return {reader_program::seven_zip};
    case archive_kind::rar4:
    case archive_kind::rar5:
    case archive_kind::lzh: return {reader_program::unar};
    case archive_kind::cab: return {reader_program::cabextract, reader_program::seven_zip};
    default: return {};
  }
}

const char* reader_label(reader_program reader) {
  switch (reader) {
    case reader_program::seven_zip: return "7-Zip";
    case reader_program::unar: return "unar";
    default: return "cabextract";
  }
}

std::vector<std::string> reader_commands(reader_program reader) {
  // found_program tries these in order. The first also names the reader's work folder, and the
  // last is the one the user is told about when none is installed.
  switch (reader) {
    case reader_program::seven_zip: return {"7zz", "7z"};
    case reader_program::unar: return {"unar"};
    default: return {"cabextract"};
  }
}

std::vector<std::string> extract_arguments(reader_program reader, const std::string& program,
                                           const std::string& archive, const std::string& folder, archive_kind kind) {
  switch (reader) {
    // -y answers any question with yes, and -bso0 and -bsp0 turn off the normal output and the
    // progress display.
    case reader_program::seven_zip:
      // -p: an empty password, so an encrypted member fails instead of asking.
      return {program, "x", "-y", "-bso0", "-bsp0", "-p", "-t" + seven_zip_type(kind), "-o" + folder, "--", archive};
    // -k skip leaves out Mac resource forks, which would otherwise come out as extra files and
    // upset the count against the directory.
    case reader_program::unar:
      // -D: no folder of the archive's name; -nr: archives inside stay
      // members (UNPACK's caller unpacks them in turn); -p: no password.
      return {program, "-q", "-D", "-nr", "-p", "", "-k", "skip", "-o", folder, "--", archive};
    default: return {program, "-q", "-d", folder, "--", archive};
  }
}

// A valid setting in the environment wins. Otherwise it is a minute plus a second for each whole
// MiB, ten minutes at most: 100 MiB gives 160 s, and from 540 MiB on it stays at 600 s.
int reader_time_limit_ms(std::uint64_t archive_bytes) {
  constexpr std::uint64_t most_seconds = 600;
  if (const auto value = environment_variable("KRONDELL_UNPACK_READER_SECONDS")) {
    std::uint64_t seconds = 0;
    bool digits = !value->empty();
    for (const char ch : *value) {
      if (ch < '0' || ch > '9') digits = false;
      else if (seconds < 1000000) seconds = seconds * 10 + static_cast<std::uint64_t>(ch - '0');
    }
    // A day at most, so the milliseconds always fit.
    if (digits && seconds > 0) return static_cast<int>(std::min<std::uint64_t>(seconds, 86400) * 1000);
  }
  const std::uint64_t seconds = std::min(60 + archive_bytes / (1024 * 1024), most_seconds);
  return static_cast<int>(seconds * 1000);
}

// A block begins at its "Path = " line and ends at a blank line, at the next path or at the end of
// the text. An empty text is a whole listing with no members.
std::vector<listed_member> parse_seven_zip_listing(std::string_view text, bool& whole) {
  std::vector<listed_member> members;
  whole = true;
  listed_member current;
  bool open = false;  // a block has begun
  bool folder = false;
  // Does nothing but reset when no block is open, so repeated blank lines add no members. The
  // reset also gives `current` a fresh value after the move.
  const auto close = [&] {
    if (open && !folder) members.push_back(std::move(current));
    current = listed_member{};
    open = false;
    folder = false;
  };
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    // On a last line without a newline `end` is npos, and substr then takes the rest.
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) {
      close();
      continue;
    }
    // Splits at the first " = ", so a value may contain the same characters again. A line without
    // them is all key, with an empty value.
    const std::size_t equals = line.find(" = ");
    const std::string_view key = line.substr(0, equals);
    const std::string_view value = equals == std::string_view::npos ? std::string_view() : line.substr(equals + 3);
    if (line.substr(0, 7) == "Path = ") {
      close();
      current.name = std::string(value);
      open = true;
    } else if (!open) {
      // Text outside a block is no listing this parser knows. Clearing the flag makes the caller
      // drop the result, while the parsing goes on.
      whole = false;
    } else if (key == "Size") {
      std::uint64_t size = 0;
      bool digits = !value.empty();
      for (const char ch : value) {
        // Tests before multiplying that another digit fits. 1844674407370955160 may still take
        // one; anything above it makes the size unknown instead of wrapped.
        if (ch < '0' || ch > '9' || size > (std::numeric_limits<std::uint64_t>::max() - 9) / 10) digits = false;
        else size = size * 10 + static_cast<std::uint64_t>(ch - '0');
      }
      current.size = size;
      // An unknown size is later refused by passes_limits, so such an archive is not unpacked by
      // the reader.
      current.size_known = digits;
    } else if (key == "Folder") {
      // Either this or the attributes can mark a folder, and the mark stays: a later "Folder = -"
      // does not undo it.
      folder = folder || value == "+";
    } else if (key == "Attributes") {
      folder = folder || (!value.empty() && value.front() == 'D');
    }
  }
  close();
  return members;
}

// `clean` needs a zero exit, nothing left untaken, a matching directory and every kept member
// found again. `take` is filled in any case, because a caller may want the files of a run that is
// not clean.
reader_judgement judge_reader_run(std::string_view label, const std::vector<listed_member>* directory, int exit_code,
                                  const std::vector<reader_file>& files, const std::vector<std::string>& not_taken,
                                  const std::vector<kept_digest>& kept, std::string_view first) {
  reader_judgement judgement;
  const std::string name(label);
  bool complete = exit_code == 0 && not_taken.empty();
  if (exit_code != 0) {
    // How far a failing reader got tells one that cannot decode a member
    // from one that cannot read the archive at all.
    const std::string progress = directory == nullptr
                                     ? std::string()
                                     : "; " + std::to_string(written_whole(*directory, files)) + " of the " +
                                           std::to_string(directory->size()) + " members listed came out at their size";
    judgement.problems.push_back({"(archive)", status_words(label, exit_code, progress)});
  }
  for (const auto& path : not_taken)
    judgement.problems.push_back({path, name + " wrote it as a device or FIFO: not taken"});
  if (directory == nullptr) {
    complete = false;
    judgement.problems.push_back({"(archive)", "its directory could not be read to check what " + name + " unpacked"});
  } else if (exit_code == 0) {
    // The member list is compared after a successful run alone; a reader that failed is expected
    // to fall short, and its exit status is already noted.
    std::vector<std::uint64_t> listed_sizes, written_sizes;
    bool sizes_known = true;
    for (const auto& member : *directory) {
      sizes_known = sizes_known && member.size_known;
      listed_sizes.push_back(member.size);
    }
    for (const auto& file : files) written_sizes.push_back(file.size);
    // Sorted because the two sides have different orders and a reader may change names: listed 5,
    // 9 and written 9, 5 agree, while 5, 8 do not.
    std::sort(listed_sizes.begin(), listed_sizes.end());
    std::sort(written_sizes.begin(), written_sizes.end());
    // Devices and FIFOs count here as written, so a member noted above is not reported again as
    // missing. They have no size to offer, which is why the sizes are compared only when there are
    // none.
    const bool same_count = directory->size() == files.size() + not_taken.size();
    if (!same_count || (sizes_known && not_taken.empty() && listed_sizes != written_sizes)) {
      complete = false;
      judgement.problems.push_back({"(archive)", "readers disagree on the member list: the archive lists " +
                                                     std::to_string(directory->size()) + " members, " + name +
                                                     " unpacked " + std::to_string(files.size()) +
                                                     (same_count ? " of other sizes" : "")});
    }
    for (const auto& member : *directory) {
      // Names are held against the reader just where the directory asks for it; for other members
      // the count and the sizes must do.
      if (!member.name_checked || written_as(member, files)) continue;
      complete = false;
      judgement.problems.push_back(
          {member.name, "readers disagree on the member list: " + name + " wrote no file of its name at its size"});
    }
  }
  // Each member libarchive kept must be among the reader's files, byte for
  // byte; the rest of them are what libarchive left.
  std::multimap<std::string, std::size_t> by_digest;
  // A multimap, since several members may hold the same bytes.
  for (std::size_t i = 0; i < files.size(); ++i) by_digest.emplace(files[i].sha256, i);
  bool disagree = false;
  for (const auto& member : kept) {
    const auto found = by_digest.find(member.sha256);
    if (found != by_digest.end()) {
      // Each kept member uses up one file. Two kept copies and three written ones leave one to
      // take, while two kept and one written make the second a disagreement.
      by_digest.erase(found);
      continue;
    }
    // A reader that failed may simply not have got that far.
    if (exit_code != 0) continue;
    disagree = true;
    judgement.problems.push_back(
        {member.stored, "readers disagree on its bytes: " + std::string(first) + " and " + name + " differ"});
  }
  for (const auto& [digest, index] : by_digest) judgement.take.push_back(index);
  // The map gave the indexes in order of digest; sorting restores the order in which the files
  // were found.
  std::sort(judgement.take.begin(), judgement.take.end());
  judgement.clean = complete && !disagree;
  return judgement;
}

namespace {

// The archive's own directory, and what is known wrong with it already.
struct directory_check {
  // Nothing when the directory cannot be read whole. That is no problem by itself, since
  // run_reader may get a listing from 7-Zip.
  std::optional<std::vector<listed_member>> own;
  std::vector<unread_member> problems;
};

// Tries the kind's second readers on the archive, against its own
// directory (read only when a reader is to run), unless something is
// known wrong already; what none read is noted with the held members.
void read_what_was_left(unpack_dest& dest, std::FILE* file, std::uint64_t offset, archive_kind kind,
                        const char* first_label, std::size_t kept_before,
                        const std::function<directory_check()>& check_directory) {
  // This removes the notes from the destination, so every way out below must put them back with
  // note_all, except after a clean run.
  std::vector<unread_member> unread = dest.take_unread();
  if (unread.empty() || dest.over_limit()) return note_all(dest, unread);
  // Programs are looked up before anything is written, so a host without them gets no work folder.
  std::vector<std::pair<reader_program, std::string>> installed;
  for (const reader_program reader : second_readers(kind)) {
    std::string program = found_program(reader);
    if (!program.empty()) installed.emplace_back(reader, std::move(program));
  }
  if (installed.empty()) {
    dest.dos().out().printf("  no second reader for it is installed (%s)\n",
                            reader_commands(second_readers(kind).front()).back().c_str());
    return note_all(dest, unread);
  }
  // Members are written flat, so a folder of this name in the destination
  // is one an UNPACK that was stopped before its end left: it goes first.
  std::error_code error;
  const fs::path leftover = fs::path(dest.host_folder()) / reader_folder_name;
  // A link of that name is not a folder here, so neither it nor what it points to is removed.
  if (fs::is_directory(fs::symlink_status(leftover, error))) fs::remove_all(leftover, error);
  const std::string folder_name = dest.reserve_name(reader_folder_name);
  if (folder_name.empty()) return note_all(dest, unread);
  const fs::path root = fs::path(dest.host_folder()) / folder_name;
  // False also when the folder exists already. The root is therefore new and holds nothing else
  // when it is removed as a whole at the end.
  if (!fs::create_directory(root, error) || error) return note_all(dest, unread);
  window_source source(file, offset);
  const std::string archive = (root / archive_copy_name(kind)).string();
  auto [own, problems] = check_directory();
  // Must come before take_files, which can add to the kept members; a second reader's files would
  // otherwise be counted as the first reader's and compared with themselves.
  const first_pass first{first_label, digests_of_kept(dest, kept_before)};
  const int limit_ms = reader_time_limit_ms(source.size());
  bool read = false;
  // A problem already known, such as two directories that differ in length, keeps the readers from
  // being started at all.
  if (problems.empty() && copy_window(source, archive)) {
    for (const auto& [reader, program] : installed) {
      reader_run run = run_reader(reader, program, root, archive, kind, limit_ms, own, first);
      const char* label = reader_label(reader);
      if (run.judgement.clean) {
        dest.dos().out().printf("  %s read what %s left\n", label, first_label);
        // Has to run while the work folder still exists, since the files are written from there.
        take_files(dest, run, label);
        read = true;
        break;
      }
      // Gathered over all readers tried, but noted only if none of them turns out clean.
      problems.insert(problems.end(), run.judgement.problems.begin(), run.judgement.problems.end());
      // Bytes two readers read differently are both scanned.
      if (std::any_of(run.judgement.problems.begin(), run.judgement.problems.end(), [](const unread_member& p) {
            // Looks for the wording that judge_reader_run gives this problem, so the two texts
            // must be changed together. Such files are taken although the run is not clean, the
            // search goes on to the next reader, and the unread notes still return.
            return p.reason.find("disagree on its bytes") != std::string::npos;
          }))
        take_files(dest, run, label);
    }
  } else if (problems.empty()) {
    problems.push_back({"(archive)", "cannot copy the archive for the second reader"});
  }
  fs::remove_all(root, error);
  // A clean run settles the unread members, so neither their notes nor the complaints about
  // readers tried before it are passed on.
  if (read) return;
  note_all(dest, unread);
  note_all(dest, problems);
}

}  // namespace

void read_what_libarchive_left(unpack_dest& dest, std::FILE* file, std::uint64_t offset, archive_kind kind,
                               const libarchive_listing& listing, std::size_t kept_before) {
  read_what_was_left(dest, file, offset, kind, "libarchive", kept_before, [&] {
    // The counts are compared only when both lists are complete. If the headers list 11 members
    // and libarchive walked 12, the problem recorded here means no second reader runs. If the
    // headers cannot be read whole, the check stays without a problem and each reader decides by
    // the directory it can get.
    directory_check check{own_directory(file, offset, kind), {}};
    // libarchive's walk, where it went to the end, is a directory too: the
    // two must agree.
    if (check.own && listing.whole && listing.members.size() != check.own->size())
      check.problems.push_back({"(archive)", "readers disagree on the member list: libarchive read " +
                                                 std::to_string(listing.members.size()) + " members, the headers list " +
                                                 std::to_string(check.own->size())});
    return check;
  });
}

void read_what_liblhasa_left(unpack_dest& dest, std::FILE* file, std::uint64_t offset, std::size_t kept_before,
                             const std::function<std::optional<std::vector<listed_member>>()>& directory) {
  // The caller's function is called only once a reader is installed and the work folder is made.
  // If it gives nothing, unar is refused for want of a directory, because there is no other
  // listing for this kind.
  read_what_was_left(dest, file, offset, archive_kind::lzh, "liblhasa", kept_before,
                     [&] { return directory_check{directory(), {}}; });
}

}  // namespace krondell
