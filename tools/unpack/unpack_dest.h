// What PKUNZIP.EXE, PKXARC.EXE and UNPACK.EXE share: the destination
// folder, the limits against archive bombs, the evidence of what could not
// be unpacked, the origin record of every file written (origin_record.h),
// and the documented exit codes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "byte_stream.h"
#include "dos_system.h"
#include "incomplete_unpack.h"
#include "new_file.h"
#include "origin_record.h"
#include "unpack_exit.h"

namespace krondell {

/// Limits, from KRONDELL_UNPACK_MAX_BYTES, KRONDELL_UNPACK_MAX_ENTRIES and
/// KRONDELL_UNPACK_MAX_ENTRY_BYTES.
struct unpack_limits {
  std::uint64_t max_total_bytes = 1ull << 30;  // 1 GiB
  std::uint64_t max_entry_bytes = 1ull << 30;
  std::size_t max_entries = 10000;
};
unpack_limits limits_from_environment();

class unpack_dest;

/// A member kept in the folder: the DOS name it took, its name as stored,
/// its size and how the archive stored it.
struct kept_member {
  std::string dos_name;
  std::string stored;
  std::uint64_t size = 0;
  std::string method;
};

/// A member not unpacked, and why.
struct unread_member {
  std::string stored;
  std::string reason;
};

/// One entry being written; refuses bytes past its declared size or a limit.
class entry_writer : public byte_output {
public:
  bool write(const std::uint8_t* data, std::size_t size) override;
  bool limit_hit() const { return limit_hit_; }

private:
  friend class unpack_dest;
  // Made only by unpack_dest: the key is its alone.
  struct key {
    explicit key() = default;
  };

public:
  entry_writer(key, unpack_dest& dest, std::unique_ptr<new_file> file, std::uint64_t declared, std::string name,
               std::string_view stored, std::string_view method)
      : dest_(dest), file_(std::move(file)), declared_(declared), name_(std::move(name)), stored_(stored),
        method_(method) {}

private:
  unpack_dest& dest_;
  std::unique_ptr<new_file> file_;
  std::uint64_t declared_ = 0;
  std::string name_;    // the DOS name it took
  std::string stored_;  // the member name as stored
  std::string method_;
  std::uint64_t written_ = 0;
  bool limit_hit_ = false;
  bool overflow_ = false;
};

class unpack_dest {
public:
  /// The archive and destination as given (DOS paths).
  unpack_dest(dos_system& dos, std::string archive, std::string folder, unpack_limits limits);

  /// False (with a message) when the destination is not an existing folder
  /// or the evidence file cannot be made in it. The evidence file is made
  /// here, before any member, and filled or removed by conclude() or
  /// unreadable() (removed also when neither is reached).
  bool ready();

  /// Starts an entry, flattened to its base name under a DOS name not yet
  /// taken in the folder and not reserved (_INCMPL.*, _SFX*.EXE, _UPL*,
  /// _ORIGIN.TXT, _INUSE.TXT). nullptr when it cannot be created (see failed()). The
  /// method is how the archive stored it, for the origin record.
  std::unique_ptr<entry_writer> begin(std::string_view stored_name, std::uint64_t declared_size,
                                      std::string_view method = {});
  /// Keeps the entry (true, and its line goes to the origin record) or
  /// removes what was written of it.
  bool finish(std::unique_ptr<entry_writer> entry, bool complete);

  /// Notes an entry that was not unpacked.
  void not_unpacked(std::string_view stored_name, std::string_view reason);
  void limit_reached(std::string_view stored_name, std::string_view reason);

  /// From now on, an entry the reader could not decode (not_read) is held
  /// back for another reader instead of being noted at once; take_unread()
  /// hands the held ones over and stops holding.
  void hold_unread() { holding_ = true; }
  /// An entry this reader could not decode (damaged or unsupported data, a
  /// size it does not know): noted as not_unpacked, or held back.
  void not_read(std::string_view stored_name, std::string_view reason);
  std::vector<unread_member> take_unread();

  /// Writes an entry whose bytes are a host file's (another reader's
  /// output, a member already kept); false when it was not kept, which is
  /// then noted.
  bool write_from_file(const std::string& host_path, std::string_view stored_name, std::uint64_t size,
                       std::string_view method);
  /// A DOS name no member takes, for a folder of the tool's own in the
  /// destination; empty when none is left.
  std::string reserve_name(std::string_view base) { return unique_name(base); }
  /// The members kept so far, in order.
  const std::vector<kept_member>& kept() const { return kept_; }
  const std::string& host_folder() const { return host_folder_; }

  /// Leaves evidence for the scanner when something could not be unpacked
  /// (and the folder holds other files to scan), prints a summary, returns
  /// the exit code: unpack_unreadable when the evidence could not be written.
  int conclude();
  /// The whole archive could not be read: evidence as for conclude(), and
  /// unpack_unreadable.
  int unreadable(std::string_view reason);

  /// Where in the archive's file the archive read from here on sits, when
  /// the file is more than the archive ("RAR at byte 128000", "uuencoded
  /// at line 3"): a step of the origin record's chain for what follows.
  void set_where(std::string where) { where_ = std::move(where); }

  bool over_limit() const { return limit_hit_; }
  /// Entries written and kept so far.
  std::size_t unpacked() const { return unpacked_; }
  std::size_t entries_started() const { return entries_; }
  dos_system& dos() { return dos_; }

private:
  friend class entry_writer;
  std::string unique_name(std::string_view base);
  bool scanned_with_others() const;
  bool leave_evidence();
  void record(const std::string& line);
  void record_line(const std::string& line);
  void print(std::string_view text);

  dos_system& dos_;
  std::string archive_;
  std::string folder_;
  std::string host_folder_;
  std::string parent_;  // the archive's DOS name when it lies in the folder
  unpack_limits limits_;
  std::uint64_t total_written_ = 0;
  std::size_t entries_ = 0;
  std::unordered_set<std::string> used_names_;  // DOS names taken in the folder
  std::size_t unpacked_ = 0;
  std::size_t present_ = 0;  // files in the folder before this archive
  bool limit_hit_ = false;
  struct failure {
    std::string member;  // printable
    std::string stored;  // as stored
    std::string reason;
    std::string where;
  };
  std::vector<failure> failures_;
  std::vector<kept_member> kept_;
  std::vector<unread_member> unread_;
  bool holding_ = false;
  std::string where_;
  std::unique_ptr<incomplete_unpack_file> evidence_;
  std::unique_ptr<origin_record_writer> origin_;
  bool origin_started_ = false;
  bool origin_failed_ = false;
};

/// Printable form of a stored name (control bytes become '?').
std::string printable_name(std::string_view name);

/// Why a decoder left an entry unpacked, in words.
const char* unpack_reason(decode_status status);

/// Finds the archive at a DOS path and opens it for reading when it is a
/// regular file (never waiting on a FIFO or device), or says why not and
/// gives nullptr.
std::FILE* open_archive(dos_system& dos, const std::string& archive);

/// The tools' command line, "NAME archive destdir": runs `unpack` and
/// gives its exit code.
using unpack_function = int (*)(dos_system& dos, const std::string& archive, const std::string& folder);
int unpack_tool_main(int argc, char** argv, const char* name, unpack_function unpack);

}  // namespace krondell
