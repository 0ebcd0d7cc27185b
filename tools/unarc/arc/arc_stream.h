// Plumbing shared by the ARC reader and its decoders: the window limited
// to one entry's compressed bytes (over the readers' shared archive_input),
// and an output stage that caps, checksums and batches the writes.
// Everything here is fixed-size and non-virtual on the per-byte path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "arc_reader.h"
#include "archive_input.h"
#include "byte_stream.h"

namespace krondell {

/// The compressed bytes of one entry: at most `limit` bytes of the archive.
using entry_source = member_source;

/// Final output stage: accepts at most `limit` bytes, keeps the CRC-16 and
/// hands the bytes on in blocks. put() returns false once decoding must
/// stop: the entry produced more than its size, or the output refused.
class entry_sink {
public:
  entry_sink(byte_output& out, std::uint64_t limit) : out_(out), room_(limit) {}

  bool put(std::uint8_t c) {
    if (room_ == 0) {
      overflow_ = true;
      return false;
    }
    --room_;
    buffer_[fill_++] = c;
    if (fill_ == sizeof buffer_) return flush();
    return true;
  }

  /// Block form of put() for stored data.
  bool write(const std::uint8_t* data, std::size_t size);

  /// Hands buffered bytes to the output; false when it refused them.
  bool flush();

  bool overflow() const { return overflow_; }
  bool refused() const { return refused_; }
  std::uint64_t room() const { return room_; }
  std::uint16_t crc() const { return crc_; }

private:
  byte_output& out_;
  std::uint64_t room_;
  std::uint8_t buffer_[8 * 1024];
  std::size_t fill_ = 0;
  std::uint16_t crc_ = 0;
  bool overflow_ = false;
  bool refused_ = false;
};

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
bool arc_unsqueeze(entry_source& in, entry_sink& out);
bool arc_uncrunch_static(arc_workspace& work, entry_source& in, entry_sink& out, int method);
bool arc_uncrunch_dynamic(arc_workspace& work, entry_source& in, entry_sink& out, int method);
bool arc_uncrush(arc_workspace& work, entry_source& in, entry_sink& out);
bool arc_undistill(arc_workspace& work, entry_source& in, entry_sink& out);

}  // namespace krondell
