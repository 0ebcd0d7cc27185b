// The one shape the sequential archive readers (ARC, ZOO, ARJ) offer the
// unpackers: the next member's header facts; its data extracted (at most
// its declared size, checked against its header's check value) or passed
// over; and, once the headers end, how they ended and what else the walk
// found. The unpackers' one loop (unpack_member.h) serves every format
// through it; member_walk.h is how a reader provides it.
#pragma once

#include <cstdint>
#include <string>

#include "byte_stream.h"

namespace krondell {

/// How a walk over an archive's headers stands. Each reader's own status
/// (arc_header_status, zoo_header_status, arj_header_status) has these
/// values in this order, with its own name for not_archive.
enum class header_status {
  entry,        ///< a member's header was read
  end,          ///< the archive's end was reached
  not_archive,  ///< the data does not start like an archive of the format
  corrupt,      ///< a header is malformed or fails its check
  truncated,    ///< the data ended inside a header or a member
};

/// What the unpackers need of one member's header, whatever the format.
struct member_header {
  std::string name;        ///< as stored, any bytes: making it safe is the destination's job
  std::uint64_t size = 0;  ///< the original size: extract() writes no more
  std::string method;      ///< how the archive stored it, in the origin record's words
  /// Why the member is never decoded (it is only passed over), or nullptr.
  const char* refused = nullptr;
};

class member_reader {
public:
  virtual ~member_reader() = default;

  /// Reads the next member's header. Data of a member that was neither
  /// extracted nor skipped is passed over first. After anything but entry
  /// it keeps returning that.
  virtual header_status next(member_header& header) = 0;

  /// Decodes the member next() gave last, streaming at most its size to
  /// out, then checks the size and the header's check value. Whatever the
  /// outcome the reader moves to the end of the member's data. corrupt
  /// when there is no current member.
  virtual decode_status extract(byte_output& out) = 0;

  /// Passes over the data of the member next() gave last.
  virtual decode_status skip() = 0;

  /// What the walk found that neither a member's status nor the header
  /// status tells, to be named once the walk is over; nullptr when nothing.
  /// `end` is what next() gave last: entry when the caller stopped early.
  virtual const char* walk_note(header_status end) const = 0;
};

}  // namespace krondell
