// Sequential reader for ZOO archives (Zoo 1.x and 2.x layouts): the archive
// header, the chain of directory entries and the decoders for methods 0
// (stored), 1 (LZD, Zoo's 13-bit LZW) and 2 (lh5).
//
// A ZOO file starts with a text and header naming the first directory
// entry; each entry names the position of its data and of the next entry,
// and an entry whose next position is 0 ends the chain. The reader never
// seeks: it accepts only chains that run forward through the file (entry,
// its data, then the next entry), which is how Zoo writes them. A chain
// that points backwards, into an entry or into data already passed, is
// damage, so a looping chain cannot make it go round.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "byte_stream.h"

namespace krondell {

/// Longest name or folder field of an entry (its length is one byte).
inline constexpr std::size_t zoo_max_field = 255;

/// One directory entry. The names hold the stored bytes as they are (any
/// byte values, '/', "..", a drive letter, a trailing NUL): making them safe
/// is the destination's job.
struct zoo_entry {
  int type = 0;    ///< 1 (fixed part only) or 2 (with a variable part)
  int method = 0;  ///< 0 stored, 1 LZD, 2 lh5; others are reported as unsupported
  std::uint32_t data_offset = 0;
  std::uint32_t next_offset = 0;
  std::uint16_t date = 0;
  std::uint16_t time = 0;
  std::uint16_t crc16 = 0;  ///< CRC-16 of the original data
  std::uint32_t original_size = 0;
  std::uint32_t compressed_size = 0;
  std::uint8_t major_version = 0;  ///< version needed to extract
  std::uint8_t minor_version = 0;
  bool deleted = false;  ///< Zoo keeps deleted members until the archive is packed
  std::uint32_t comment_offset = 0;
  std::uint16_t comment_size = 0;
  char short_name[14] = {};  ///< the 13-byte field, up to its first NUL
  std::uint8_t long_name_size = 0;
  char long_name[zoo_max_field + 1] = {};  ///< long_name_size stored bytes, then a NUL
  std::uint8_t folder_size = 0;
  char folder[zoo_max_field + 1] = {};  ///< folder_size stored bytes, then a NUL
  std::uint16_t system_id = 0;
  std::uint32_t attributes = 0;    ///< 24 bits
  std::uint8_t version_flags = 0;  ///< generations on, generation limit
  std::uint16_t version = 0;       ///< generation number of this member
};

enum class zoo_header_status {
  entry,      ///< an entry was read (it may be a deleted one)
  end,        ///< the entry that ends the chain was reached
  not_zoo,    ///< the data does not start like a ZOO archive
  corrupt,    ///< a header is malformed, fails its CRC, or the chain goes backwards
  truncated,  ///< the data ended inside a header or before the end of the chain
};

/// Most entries (deleted ones included) one archive may have.
inline constexpr std::size_t zoo_max_entries = 65536;
/// Largest variable part of an entry: both names at their longest and every
/// field Zoo 2.10 writes, with room to spare for fields it does not.
inline constexpr std::size_t zoo_max_variable_part = 1024;

struct zoo_workspace;
class archive_input;

class zoo_reader {
public:
  explicit zoo_reader(byte_input& in);
  ~zoo_reader();
  zoo_reader(const zoo_reader&) = delete;
  zoo_reader& operator=(const zoo_reader&) = delete;

  /// Reads the next entry. Data of an entry that was neither extracted nor
  /// skipped is passed over first. After end, not_zoo, corrupt or truncated
  /// it keeps returning that status.
  zoo_header_status next(zoo_entry& entry);

  /// Decodes the entry that next() returned last (deleted or not), streaming
  /// at most its original size to out, then checks size and CRC-16. The
  /// reader always moves to the end of the entry's data, whatever the
  /// outcome. Returns corrupt when there is no current entry.
  decode_status extract(const zoo_entry& entry, byte_output& out);

  /// Passes over the data of the entry that next() returned last.
  decode_status skip(const zoo_entry& entry);

  /// Bytes passed over that are neither headers nor member data: the
  /// "@)#(" leaders Zoo puts before each member's data, comments, and
  /// whatever else lies between the places the chain names.
  std::uint64_t skipped_bytes() const { return skipped_bytes_; }
  /// Entries returned so far, deleted ones included.
  std::size_t entries_read() const { return entries_read_; }

private:
  zoo_header_status read_archive_header();
  zoo_header_status read_entry(zoo_entry& entry);
  zoo_header_status move_to(std::uint64_t position);
  decode_status decode(const zoo_entry& entry, byte_output& out);
  bool drain();

  std::unique_ptr<archive_input> input_;
  std::unique_ptr<zoo_workspace> work_;
  zoo_entry current_{};
  std::uint64_t pending_ = 0;  // data bytes of current_ still unread
  std::uint64_t next_entry_ = 0;
  std::size_t entries_read_ = 0;
  bool has_entry_ = false;
  bool started_ = false;
  bool done_ = false;
  zoo_header_status final_status_ = zoo_header_status::end;
  std::uint64_t skipped_bytes_ = 0;
};

/// The name a ZOO extractor writes: the folder, a '/', then the long name,
/// or the short name when there is none; each field up to its first NUL.
std::string zoo_stored_name(const zoo_entry& entry);

}  // namespace krondell
