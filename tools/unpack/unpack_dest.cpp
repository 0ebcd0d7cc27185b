#include "unpack_dest.h"

#include <cstdlib>
#include <utility>

#include "arguments.h"
#include "dir_search.h"
#include "dos_names.h"
#include "dos_paths.h"
#include "environment.h"
#include "fixed_string.h"
#include "host_paths.h"
#include "incomplete_unpack.h"
#include "regular_file.h"
#include "run_mark.h"

namespace krondell {
namespace {

std::uint64_t setting(const char* name, std::uint64_t fallback) {
  const auto value = environment_variable(name);
  if (!value || value->empty()) return fallback;
  char* end = nullptr;
  const unsigned long long parsed = std::strtoull(value->c_str(), &end, 10);
  return (end != nullptr && *end == '\0' && parsed > 0) ? parsed : fallback;
}

bool ends_with_case_blind(std::string_view text, std::string_view end) {
  if (text.size() < end.size()) return false;
  const std::string_view tail = text.substr(text.size() - end.size());
  for (std::size_t i = 0; i < end.size(); ++i)
    if (dos_upper(tail[i]) != dos_upper(end[i])) return false;
  return true;
}

bool starts_with_case_blind(std::string_view text, std::string_view start) {
  if (text.size() < start.size()) return false;
  for (std::size_t i = 0; i < start.size(); ++i)
    if (dos_upper(text[i]) != dos_upper(start[i])) return false;
  return true;
}

// The run's copies of the upload: _SFXnnn.EXE for a self-extractor,
// _UPLnnn for any other file.
bool is_upload_copy_name(std::string_view dos_name) {
  if (starts_with_case_blind(dos_name, "_UPL")) return true;
  return starts_with_case_blind(dos_name, "_SFX") && ends_with_case_blind(dos_name, ".EXE");
}

// Names kept for this system's own files in the scratch folder: the
// evidence files, the origin record, and the run's copies of the upload. A
// member taking one could keep the evidence from being written, forge
// where files came from, or pass for the upload's copy. The run's mark
// (_INUSE.TXT) is kept too: a member in its place could pass for the mark
// of a run still at work, or of one that stopped.
bool is_reserved_name(std::string_view dos_name) {
  if (is_incomplete_unpack_name(dos_name) || is_origin_record_name(dos_name)) return true;
  if (is_run_mark_name(dos_name)) return true;
  return is_upload_copy_name(dos_name);
}

std::string_view base_name(std::string_view stored) {
  const std::size_t separator = stored.find_last_of("/\\:");
  return separator == std::string_view::npos ? stored : stored.substr(separator + 1);
}

// The files already in the destination count against the limits: nested
// archives are unpacked one by one into the same scratch folder, and the
// limits hold for all of them together, not for each alone.
void count_present_files(dos_system& dos, const std::string& folder, std::uint64_t& bytes, std::size_t& files) {
  find_record record;
  const bool ends_in_separator = !folder.empty() && (folder.back() == '\\' || folder.back() == ':');
  if (find_first(dos, record, folder + (ends_in_separator ? "*.*" : "\\*.*"), 0x00) != 0) return;
  do {
    // The run's own files are no unpacked content: the origin record, the
    // run's mark and the copy of the upload, there before any unpacker runs.
    if (is_origin_record_name(record.name) || is_run_mark_name(record.name) || is_upload_copy_name(record.name))
      continue;
    bytes += record.size;
    ++files;
  } while (find_next(dos, record) == 0);
}

// The archive's DOS name when it lies in the destination itself (a nested
// archive the run found there), else empty.
std::string name_in_folder(dos_system& dos, const std::string& archive, const std::string& host_folder) {
  const resolved_path source = resolve_dos_path(dos, archive);
  if (source.status != resolve_status::found || source.entry == nullptr) return {};
  if (host::without_trailing_separators(source.folder) != host::without_trailing_separators(host_folder)) return {};
  return source.entry->dos_name;
}

}  // namespace

std::string printable_name(std::string_view name) {
  std::string out;
  for (const char ch : name) out.push_back(static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F ? '?' : ch);
  return out;
}

unpack_limits limits_from_environment() {
  unpack_limits limits;
  limits.max_total_bytes = setting("KRONDELL_UNPACK_MAX_BYTES", limits.max_total_bytes);
  limits.max_entry_bytes = setting("KRONDELL_UNPACK_MAX_ENTRY_BYTES", limits.max_entry_bytes);
  limits.max_entries = static_cast<std::size_t>(setting("KRONDELL_UNPACK_MAX_ENTRIES", limits.max_entries));
  return limits;
}

bool entry_writer::write(const std::uint8_t* data, std::size_t size) {
  if (written_ + size > declared_) {
    overflow_ = true;
    return false;
  }
  if (written_ + size > dest_.limits_.max_entry_bytes ||
      dest_.total_written_ + size > dest_.limits_.max_total_bytes) {
    limit_hit_ = true;
    return false;
  }
  if (!file_->write(data, size)) return false;
  written_ += size;
  dest_.total_written_ += size;
  return true;
}

unpack_dest::unpack_dest(dos_system& dos, std::string archive, std::string folder, unpack_limits limits)
    : dos_(dos), archive_(std::move(archive)), folder_(std::move(folder)), limits_(limits) {}

bool unpack_dest::ready() {
  const resolved_path resolved = resolve_dos_path(dos_, folder_);
  if (resolved.status == resolve_status::found && (resolved.entry->attributes & attr::directory) != 0) {
    host_folder_ = resolved.host_path();
  } else if (!dos_to_host_path(dos_, folder_, host_folder_) || !parse_dos_path(folder_).components.empty()) {
    print("Cannot find the destination " + folder_ + "\n");
    return false;
  }
  count_present_files(dos_, folder_, total_written_, present_);
  entries_ = present_;
  // Read once: the names used from here on are kept track of here, so a
  // ZIP of thousands of files never lists the folder again.
  std::vector<std::string> names;
  folder_dos_names(dos_, folder_, names);
  used_names_.insert(names.begin(), names.end());
  // The evidence file exists before the first member does, so no member
  // can keep it from being written.
  evidence_ = incomplete_unpack_file::reserve(dos_, host_folder_, used_names_, archive_);
  if (!evidence_) {
    print("Cannot create the evidence file in " + folder_ + "\n");
    return false;
  }
  used_names_.insert(evidence_->name());
  parent_ = name_in_folder(dos_, archive_, host_folder_);
  origin_ = std::make_unique<origin_record_writer>(dos_, host_folder_);
  // An earlier pass's record may name this evidence file's name for what
  // that pass left: this run's line comes at once, and the last counts.
  if (origin_->exists()) record({});
  return true;
}

// The reserved evidence file's line goes first, saying, as the file does,
// that this run has not finished; the line of what it did not unpack, if
// anything, comes later and counts instead. Writing is best effort: a file
// with no line is still scanned and reported, only without its chain.
void unpack_dest::record(const std::string& line) {
  if (!origin_started_) {
    origin_started_ = true;
    if (evidence_)
      record_line(origin_evidence_line(evidence_->name(), archive_, parent_, {}, incomplete_unpack_unfinished));
  }
  if (!line.empty()) record_line(line);
}

void unpack_dest::record_line(const std::string& line) {
  if (origin_->append(line) || origin_failed_) return;
  origin_failed_ = true;
  print("Cannot write the origin record in " + folder_ + "\n");
}


void unpack_dest::print(std::string_view text) { dos_.out().write(text); }

// The base name's own DOS name when it is free, else further aliases: an
// entry never replaces a file already there (an earlier entry, or the
// archive being unpacked).
std::string unpack_dest::unique_name(std::string_view base) {
  if (base.empty()) base = "_";
  std::string candidate;
  for (unsigned round = 0; round < 64; ++round) {
    if (round == 0) {
      // As DOS reads it: "INNER.ARC." is INNER.ARC.
      const auto plain = as_83_name(without_trailing_dots(base));
      if (!plain) continue;
      candidate = *plain;
    } else {
      candidate = alias_name(base, round);
    }
    if (is_reserved_name(candidate)) continue;
    if (used_names_.insert(candidate).second) return candidate;
  }
  return {};
}

std::unique_ptr<entry_writer> unpack_dest::begin(std::string_view stored_name, std::uint64_t declared_size,
                                                std::string_view method) {
  if (limit_hit_) return nullptr;
  if (++entries_ > limits_.max_entries) {
    limit_reached(stored_name, "too many entries");
    return nullptr;
  }
  // A ZIP64 size may be near 2^64: compared without adding to it.
  if (declared_size > limits_.max_entry_bytes || declared_size > limits_.max_total_bytes ||
      total_written_ > limits_.max_total_bytes - declared_size) {
    limit_reached(stored_name, "larger than the unpack limit");
    return nullptr;
  }
  std::unique_ptr<new_file> file;
  std::string name;
  for (int attempt = 0; attempt < 64 && !file; ++attempt) {
    // A name may still be taken on the host in another spelling.
    name = unique_name(base_name(stored_name));
    if (name.empty()) break;
    file = new_file::create_in(dos_, host_folder_, name);
  }
  if (!file) {
    not_unpacked(stored_name, "cannot create the file");
    return nullptr;
  }
  return std::make_unique<entry_writer>(entry_writer::key{}, *this, std::move(file), declared_size, std::move(name),
                                        stored_name, method);
}

bool unpack_dest::finish(std::unique_ptr<entry_writer> entry, bool complete) {
  if (!entry) return false;
  if (entry->limit_hit_) limit_hit_ = true;
  if (complete && entry->written_ == entry->declared_ && entry->file_->close()) {
    ++unpacked_;
    kept_.push_back({entry->name_, entry->stored_, entry->written_, entry->method_});
    record(origin_file_line(entry->name_, archive_, parent_, entry->stored_, entry->method_, entry->written_));
    if (!where_.empty()) record(origin_where_line(entry->name_, where_));
    return true;
  }
  // Gone again, so its name is free: another reader's copy of the member
  // takes it.
  entry->file_->discard();
  used_names_.erase(entry->name_);
  return false;
}

void unpack_dest::not_unpacked(std::string_view stored_name, std::string_view reason) {
  const std::string name = printable_name(stored_name);
  print("  " + name + ": not unpacked (" + std::string(reason) + ")\n");
  failures_.push_back({name, std::string(stored_name), std::string(reason), where_});
}

void unpack_dest::not_read(std::string_view stored_name, std::string_view reason) {
  if (!holding_) return not_unpacked(stored_name, reason);
  unread_.push_back({std::string(stored_name), std::string(reason)});
}

std::vector<unread_member> unpack_dest::take_unread() {
  holding_ = false;
  return std::exchange(unread_, {});
}

bool unpack_dest::write_from_file(const std::string& host_path, std::string_view stored_name, std::uint64_t size,
                                  std::string_view method) {
  regular_open outcome = regular_open::ok;
  file_stream source = open_regular_for_reading(host_path, outcome);
  if (!source) {
    not_unpacked(stored_name, "cannot read the file another reader wrote");
    return false;
  }
  auto writer = begin(stored_name, size, method);
  if (!writer) return false;
  std::vector<std::uint8_t> chunk(64 * 1024);
  bool copied = true;
  for (;;) {
    const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), source.get());
    if (got == 0) break;
    if (!writer->write(chunk.data(), got)) {
      copied = false;
      break;
    }
  }
  copied = copied && std::ferror(source.get()) == 0;
  const bool limit = writer->limit_hit();
  if (finish(std::move(writer), copied)) return true;
  if (limit) limit_reached(stored_name, "larger than the unpack limit");
  else not_unpacked(stored_name, copied ? "changed while it was copied" : "cannot copy the file another reader wrote");
  return false;
}

void unpack_dest::limit_reached(std::string_view stored_name, std::string_view reason) {
  limit_hit_ = true;
  not_unpacked(stored_name, reason);
}

// The folder is scanned with other files in it: what was unpacked, or what
// was there before (the outer archive's files). Without evidence such a
// folder would read as clean. A self-extractor's own program, which the
// checker copies in, is no such file: a self-extractor that gives nothing
// is no check there, as an archive that gives nothing is not.
bool unpack_dest::scanned_with_others() const {
  return unpacked_ > 0 || present_ > 0;
}

// The reserved file takes the first failure, new files the rest. False
// when any of them could not be written.
bool unpack_dest::leave_evidence() {
  if (!evidence_) return failures_.empty();
  if (failures_.empty() || !scanned_with_others()) {
    evidence_->discard();
    return true;
  }
  bool written = evidence_->fill(archive_, failures_.front().member, failures_.front().reason);
  record(origin_evidence_line(evidence_->name(), archive_, parent_, failures_.front().stored,
                              failures_.front().reason));
  if (!failures_.front().where.empty()) record(origin_where_line(evidence_->name(), failures_.front().where));
  for (std::size_t i = 1; i < failures_.size(); ++i) {
    std::string created;
    const bool one = write_incomplete_unpack_in_folder(host_folder_, archive_, failures_[i].member,
                                                       failures_[i].reason, created);
    if (one) {
      record(origin_evidence_line(host::last_component(created), archive_, parent_, failures_[i].stored,
                                  failures_[i].reason));
      if (!failures_[i].where.empty()) record(origin_where_line(host::last_component(created), failures_[i].where));
    }
    written = one && written;
  }
  evidence_.reset();
  if (!written) print("Cannot write the evidence of what was not unpacked in " + folder_ + "\n");
  return written;
}

int unpack_dest::unreadable(std::string_view reason) {
  failures_.push_back({"(archive)", "(archive)", std::string(reason), where_});
  leave_evidence();
  return unpack_unreadable;
}

int unpack_dest::conclude() {
  const bool evidence_written = leave_evidence();
  dos_.out().printf("%zu of %zu entries unpacked\n", unpacked_, unpacked_ + failures_.size());
  if (!evidence_written) return unpack_unreadable;
  if (limit_hit_) return unpack_limit;
  return failures_.empty() ? unpack_all : unpack_partial;
}

const char* unpack_reason(decode_status status) {
  switch (status) {
    case decode_status::corrupt: return "damaged data";
    case decode_status::truncated: return "truncated data";
    case decode_status::bad_crc: return "CRC error (damaged or encrypted)";
    case decode_status::unsupported: return "unsupported method";
    case decode_status::stopped: return "write refused";
    default: return "not unpacked";
  }
}

std::FILE* open_archive(dos_system& dos, const std::string& archive) {
  const resolved_path source = resolve_dos_path(dos, archive);
  if (source.status != resolve_status::found || (source.entry->attributes & attr::directory) != 0) {
    dos.out().printf("Cannot find %s\n", archive.c_str());
    return nullptr;
  }
  // Checked on the open handle: a FIFO or device swapped in after the
  // look-up is refused, never waited on.
  regular_open outcome = regular_open::ok;
  file_stream file = open_regular_for_reading(source.host_path(), outcome);
  if (!file) dos.out().printf("Cannot read %s\n", archive.c_str());
  return file.release();
}

int unpack_tool_main(int argc, char** argv, const char* name, unpack_function unpack) {
  dos_system dos(dos_settings_from_environment());
  const std::vector<std::string> arguments = program_arguments(argc, argv);
  if (arguments.size() < 3) {
    dos.out().printf("Usage: %s archive destdir\n", name);
    return unpack_unreadable;
  }
  const int code = unpack(dos, arguments[1], arguments[2]);
  dos.out().flush();
  return code;
}

}  // namespace krondell
