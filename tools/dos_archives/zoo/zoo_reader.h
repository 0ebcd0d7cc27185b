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
// damage, so a looping chain cannot make it go round. It is one of the
// unpackers' member_readers (member_reader.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "byte_stream.h"
#include "member_walk.h"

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
class zoo_reader;
using zoo_walk = member_walk<zoo_reader, zoo_entry, zoo_header_status>;

/// next(), extract() and skip() as member_walk.h gives them: next() reads
/// the next entry, passing first over the data of an entry that was
/// neither extracted nor skipped, and after end, not_zoo, corrupt or
/// truncated keeps returning that status; extract() decodes the entry
/// (deleted or not), at most its original size, and checks size and
/// CRC-16.
class zoo_reader final : public zoo_walk {
public:
  explicit zoo_reader(byte_input& in);
  ~zoo_reader() override;
  zoo_reader(const zoo_reader&) = delete;
  zoo_reader& operator=(const zoo_reader&) = delete;

  /// Bytes passed over that are neither headers nor member data: the
  /// "@)#(" leaders Zoo puts before each member's data, comments, and
  /// whatever else lies between the places the chain names.
  std::uint64_t skipped_bytes() const { return skipped_bytes_; }
  /// Entries returned so far, deleted ones included.
  std::size_t entries_read() const { return entries_read_; }

  /// Nothing: the header status tells all.
  const char* walk_note(header_status end) const override;

private:
  friend zoo_walk;
  zoo_header_status start();
  zoo_header_status read_header();
  const zoo_entry& current() const { return current_; }
  decode_status decode(member_source& data, byte_output& out);
  static void describe(const zoo_entry& entry, member_header& header);
  zoo_header_status move_to(std::uint64_t position);

  std::unique_ptr<zoo_workspace> work_;
  zoo_entry current_{};
  std::uint64_t next_entry_ = 0;
  std::size_t entries_read_ = 0;
  std::uint64_t skipped_bytes_ = 0;
};

/// The name a ZOO extractor writes: the folder, a '/', then the long name,
/// or the short name when there is none; each field up to its first NUL.
std::string zoo_stored_name(const zoo_entry& entry);

}  // namespace krondell
