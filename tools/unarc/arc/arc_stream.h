// Plumbing shared by the ARC reader and its decoders: the window limited
// to one entry's compressed bytes and the output stage that caps,
// checksums and batches the writes (the readers' shared archive_input and
// checked_sink, with ARC's CRC-16), the run-length stage and the tables.
// Everything here is fixed-size and non-virtual on the per-byte path.
#pragma once

#include <cstddef>
#include <cstdint>

#include "arc_reader.h"
#include "archive_input.h"
#include "byte_stream.h"
#include "member_sink.h"

namespace krondell {

/// The read buffer under entry_source, by the name the decoders' callers
/// knew it by.
using arc_input = archive_input;

/// The compressed bytes of one entry: at most `limit` bytes of the archive.
using entry_source = member_source;

/// ARC's CRC-16 as the final output stage keeps it.
struct arc_check {
  using value_type = std::uint16_t;
  static constexpr value_type start = 0;
  static value_type update(value_type crc, const std::uint8_t* data, std::size_t size) {
    return arc_crc16(crc, data, size);
  }
  static value_type result(value_type crc) { return crc; }
};

/// Final output stage: at most the entry's size, with its CRC-16.
using entry_sink = checked_sink<arc_check>;

/// Run-length stage of methods 3, 4, 6, 7 and 8: 0x90 n repeats the last
/// byte until it appears n times in all; 0x90 0 is a literal 0x90 (which,
/// as in ARC itself, does not become the byte that later runs repeat).
class rle90_sink {
public:
  explicit rle90_sink(entry_sink& out) : out_(out) {}

  bool put(std::uint8_t c) {
    if (!in_run_) {
      if (c == marker) {
        in_run_ = true;
        return true;
      }
      last_ = c;
      return out_.put(c);
    }
    in_run_ = false;
    if (c == 0) return out_.put(marker);
    for (int i = 1; i < c; ++i) {
      if (!out_.put(last_)) return false;
    }
    return true;
  }

private:
  static constexpr std::uint8_t marker = 0x90;
  entry_sink& out_;
  std::uint8_t last_ = 0;
  bool in_run_ = false;
};

/// Fixed tables of the decoders, allocated once per reader.
struct arc_workspace {
  static constexpr std::size_t max_codes = 8192;  // 13-bit codes of methods 9 and 10
  static constexpr std::size_t static_slots = 4096;
  static constexpr std::size_t distill_nodes = 628;  // a tree of 315 symbols
  static constexpr std::size_t window_size = 8192;   // distances of method 11

  struct slot {
    std::uint16_t predecessor;
    std::uint16_t next;  // chain of colliding entries, 0 = none
    std::uint8_t follower;
    bool used;
  };

  std::uint16_t prefix[max_codes];
  std::uint8_t suffix[max_codes];
  std::uint8_t stack[max_codes + 1];
  slot table[static_slots];
  std::uint8_t usage[max_codes];  // method 10: how recently each string was used
  std::uint16_t nodes[distill_nodes];
  std::uint8_t window[window_size];
};

/// The decoders. Each returns false when it found the data malformed; a
/// stop caused by the sink or the end of the data returns true, and the
/// caller sorts out the final status from the source and the sink.
bool arc_copy(entry_source& in, entry_sink& out);
bool arc_unpack(entry_source& in, entry_sink& out);
/// `end_code`, when given, is set when the data reached its end code (a
/// Squeezed file states no size: only that and its checksum end it).
bool arc_unsqueeze(entry_source& in, entry_sink& out, bool* end_code = nullptr);
bool arc_uncrunch_static(arc_workspace& work, entry_source& in, entry_sink& out, int method);
bool arc_uncrunch_dynamic(arc_workspace& work, entry_source& in, entry_sink& out, int method);
bool arc_uncrush(arc_workspace& work, entry_source& in, entry_sink& out);
bool arc_undistill(arc_workspace& work, entry_source& in, entry_sink& out);

}  // namespace krondell
