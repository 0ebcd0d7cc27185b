// Sequential reader for SEA ARC archives (and the ARC-compatible subset of
// PKARC/PKPAK, and PAK's archives): header walking plus the decoders for
// methods 1 to 9 and PAK's crushed (10) and distilled (11).
//
// An ARC file is a run of entries, each a 0x1A mark, a method byte, a fixed
// header and the entry's compressed bytes; a 0x1A 0x00 pair ends it. The
// reader never seeks, so it works on any byte_input. It is one of the
// unpackers' member_readers (member_reader.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "byte_stream.h"
#include "member_walk.h"

namespace krondell {

/// One entry header. `name` is always NUL-terminated (at most 12 bytes of
/// the stored name, which may hold any byte values).
struct arc_entry {
  char name[13];
  int method;
  std::uint32_t compressed_size;
  std::uint16_t date;
  std::uint16_t time;
  std::uint16_t crc16;
  std::uint32_t original_size;
};

enum class arc_header_status {
  entry,      ///< a header was read into the entry
  end,        ///< the end-of-archive mark was reached
  not_arc,    ///< the data does not start like an ARC archive
  corrupt,    ///< garbage between entries that no resync could get past
  truncated,  ///< the data ended inside a header or before the end mark
};

/// Highest method number the decoders handle; higher ones are reported as
/// unsupported but are still skipped by their compressed size.
inline constexpr int arc_max_method = 11;

/// How far the reader searches for the next 0x1A mark when an entry is not
/// followed directly by another header.
inline constexpr std::size_t arc_max_resync_bytes = 64 * 1024;

struct arc_workspace;
class arc_reader;
using arc_walk = member_walk<arc_reader, arc_entry, arc_header_status>;

/// next(), extract() and skip() as member_walk.h gives them: next() reads
/// the next header, passing first over the data of an entry that was
/// neither extracted nor skipped, and after end, not_arc, corrupt or
/// truncated keeps returning that status; extract() decodes at most the
/// entry's original size and checks size and CRC-16 (an unknown method is
/// unsupported, and still passed over by its compressed size).
class arc_reader final : public arc_walk {
public:
  explicit arc_reader(byte_input& in);
  ~arc_reader() override;
  arc_reader(const arc_reader&) = delete;
  arc_reader& operator=(const arc_reader&) = delete;

  /// True once the reader had to skip bytes between entries to find the
  /// next header: the archive is damaged even if every entry decodes.
  bool damaged() const { return skipped_bytes_ != 0; }
  std::uint64_t skipped_bytes() const { return skipped_bytes_; }

  /// The bytes between entries, even when a limit stopped the walk.
  const char* walk_note(header_status end) const override;

private:
  friend arc_walk;
  arc_header_status start() { return arc_header_status::entry; }
  arc_header_status read_header();
  const arc_entry& current() const { return current_; }
  decode_status decode(member_source& data, byte_output& out);
  static void describe(const arc_entry& entry, member_header& header);
  arc_header_status find_mark();

  std::unique_ptr<arc_workspace> work_;
  arc_entry current_{};
  bool first_ = true;
  std::uint64_t skipped_bytes_ = 0;
};

/// CRC-16 as ARC uses it (polynomial 0xA001 reflected, initial value 0).
std::uint16_t arc_crc16(std::uint16_t crc, const std::uint8_t* data, std::size_t size);

}  // namespace krondell
