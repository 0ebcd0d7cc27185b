// Sequential reader for ARJ archives: header walking, the self-extractor
// search, and the decoders for methods 0 to 4.
//
// An ARJ file is a main header followed by one local header per member,
// each with its member's compressed bytes, and a header of size 0 at the
// end. Every header is 0x60 0xEA, a 16-bit size, that many bytes, their
// CRC-32, then extended headers (a 16-bit size, the bytes and a CRC-32
// each) until a size of 0. The reader never seeks, so it works on any
// byte_input. It is one of the unpackers' member_readers (member_reader.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "byte_stream.h"
#include "member_walk.h"

namespace krondell {

/// Largest basic header ARJ writes or accepts.
inline constexpr std::size_t arj_max_header = 2600;

/// Smallest first-header size: the fixed fields up to the host data.
inline constexpr std::size_t arj_min_first_header = 30;

/// How far into the data the main header is searched for: the stub of a
/// self-extractor (DOS or Windows) comes before it.
inline constexpr std::uint64_t arj_max_stub_bytes = std::uint64_t{512} * 1024;

/// How many header bytes the search may checksum in all before it gives up
/// (as corrupt): a stub packed with near-miss headers costs no more.
inline constexpr std::uint64_t arj_max_search_crc_bytes = std::uint64_t{16} * 1024 * 1024;

/// Bits of arj_flags.
inline constexpr std::uint8_t arj_flag_garbled = 0x01;  ///< password-scrambled data
inline constexpr std::uint8_t arj_flag_volume = 0x04;   ///< continues in the next volume
inline constexpr std::uint8_t arj_flag_extfile = 0x08;  ///< continued from the previous volume
inline constexpr std::uint8_t arj_flag_pathsym = 0x10;  ///< '\' stored as '/'

/// File types of a header.
inline constexpr int arj_type_binary = 0;
inline constexpr int arj_type_text = 1;
inline constexpr int arj_type_comment = 2;  ///< the main header
inline constexpr int arj_type_directory = 3;
inline constexpr int arj_type_volume_label = 4;
inline constexpr int arj_type_chapter_label = 5;

/// Highest method number the decoders handle.
inline constexpr int arj_max_method = 4;

/// What can be done with a member, decided from its header alone.
enum class arj_member {
  readable,     ///< extract() decodes it
  encrypted,    ///< garbled with a password: never decoded
  split,        ///< one part of a member spread over volumes
  unsupported,  ///< a method or file type the decoders do not handle
};

/// One member's header. `name` holds the stored name bytes as they are,
/// always NUL-terminated: any byte but NUL, so separators ('/' or '\'),
/// drive letters, ".." and control bytes too; making a safe name of them is
/// the destination's job.
struct arj_entry {
  char name[arj_max_header + 1];
  std::size_t name_length;
  int method;
  int file_type;
  std::uint8_t flags;
  std::uint8_t host_os;
  std::uint8_t version;
  std::uint8_t min_version;
  std::uint32_t date_time;  ///< DOS date in the high half, time in the low
  std::uint32_t compressed_size;
  std::uint32_t original_size;
  std::uint32_t crc32;
  std::uint16_t file_mode;
  arj_member member;

  std::string_view stored_name() const { return {name, name_length}; }
};

/// The archive's main header.
struct arj_archive_info {
  char name[arj_max_header + 1];  ///< the archive's own name when made
  std::size_t name_length;
  std::uint8_t flags;
  std::uint8_t host_os;
  std::uint64_t stub_bytes;  ///< bytes before the main header (a self-extractor)

  /// The archive is one volume of several.
  bool multi_volume() const { return (flags & arj_flag_volume) != 0; }
};

enum class arj_header_status {
  entry,      ///< a header was read into the entry
  end,        ///< the end-of-archive header was reached
  not_arj,    ///< no main header within arj_max_stub_bytes
  corrupt,    ///< a header is malformed or its CRC-32 does not match (or
              ///< the main header search ran out of its checksum budget)
  truncated,  ///< the data ended inside a header or member
};

struct arj_workspace;
class arj_reader;
using arj_walk = member_walk<arj_reader, arj_entry, arj_header_status>;

/// next(), extract() and skip() as member_walk.h gives them: next() reads
/// the next member header (finding and reading the main header first),
/// passing over directories and labels, and first over the data of a
/// member that was neither extracted nor skipped; after end, not_arj,
/// corrupt or truncated it keeps returning that status. extract() decodes
/// at most the member's original size and checks size and CRC-32; a member
/// that is not readable gives unsupported without being decoded. To the
/// unpackers (member_reader) such a member is refused, with the reason.
class arj_reader final : public arj_walk {
public:
  explicit arj_reader(byte_input& in);
  ~arj_reader() override;
  arj_reader(const arj_reader&) = delete;
  arj_reader& operator=(const arj_reader&) = delete;

  /// The main header; meaningful once next() returned anything but not_arj.
  const arj_archive_info& archive() const { return *archive_; }

  /// Directory entries, labels and chapter marks passed over so far.
  std::uint64_t skipped_entries() const { return skipped_entries_; }

  /// One volume of several, once the walk came to the end of the headers
  /// (after a limit stop the limit is the evidence).
  const char* walk_note(header_status end) const override;

private:
  friend arj_walk;
  arj_header_status start();
  arj_header_status read_header();
  const arj_entry& current() const { return *current_; }
  decode_status decode(member_source& data, byte_output& out);
  static void describe(const arj_entry& entry, member_header& header);

  std::unique_ptr<arj_workspace> work_;
  std::unique_ptr<arj_archive_info> archive_;
  std::unique_ptr<arj_entry> current_;
  std::uint64_t skipped_entries_ = 0;
};

/// How many first bytes of a file hold every main header next() can find:
/// one may start at arj_max_stub_bytes.
inline constexpr std::size_t arj_main_header_reach = arj_max_stub_bytes + 2 + 2 + arj_max_header + 4;

/// Where next() would find the main header, looking only at a file's first
/// bytes (all of them up to arj_main_header_reach, or the whole file): entry
/// with `offset` set when the header is there (its extended headers are
/// not looked at); else not_arj, truncated (the bytes end inside what may be
/// one) or corrupt, as next() says. For telling a self-extractor from any
/// program that happens to hold the two id bytes.
arj_header_status find_arj_main_header(std::span<const std::uint8_t> first_bytes, std::uint64_t& offset);

/// CRC-32 as ARJ uses it (polynomial 0xEDB88320 reflected); start with
/// 0xFFFFFFFF and invert the result, as for ZIP.
std::uint32_t arj_crc32_update(std::uint32_t crc, const std::uint8_t* data, std::size_t size);
std::uint32_t arj_crc32(const std::uint8_t* data, std::size_t size);

}  // namespace krondell
