// The last stage of the hand-written decoders (ARC, ZOO, ARJ): at most a
// member's declared size goes on to the unpacker's output, checksummed and
// handed over in blocks; and how a decoder's run over one member ended,
// judged the same way for every format. Fixed-size and non-virtual on the
// per-byte path.
#pragma once

#include <cstddef>
#include <cstdint>

#include "archive_input.h"
#include "byte_stream.h"

namespace krondell {

/// Accepts at most `limit` bytes, keeps the check value of `Check` and
/// hands the bytes on in blocks. put() returns false once decoding must
/// stop: the member produced more than its size, or the output refused.
/// `Check` gives value_type, start, update(value, data, size) and
/// result(value).
template <typename Check>
class checked_sink {
public:
  using check_type = typename Check::value_type;

  checked_sink(byte_output& out, std::uint64_t limit) : out_(out), room_(limit) {}
  checked_sink(const checked_sink&) = delete;
  checked_sink& operator=(const checked_sink&) = delete;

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
  bool write(const std::uint8_t* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
      if (!put(data[i])) return false;
    }
    return true;
  }

  /// Hands buffered bytes to the output; false when it refused them.
  bool flush() {
    if (refused_) return false;
    if (fill_ == 0) return true;
    check_ = Check::update(check_, buffer_, fill_);
    refused_ = !out_.write(buffer_, fill_);
    fill_ = 0;
    return !refused_;
  }

  bool overflow() const { return overflow_; }
  bool refused() const { return refused_; }
  std::uint64_t room() const { return room_; }
  /// The check value of the bytes flushed so far.
  check_type crc() const { return Check::result(check_); }

private:
  byte_output& out_;
  std::uint64_t room_;
  std::uint8_t buffer_[8 * 1024];
  std::size_t fill_ = 0;
  check_type check_ = Check::start;
  bool overflow_ = false;
  bool refused_ = false;
};

/// A stored member: its bytes as they are.
template <typename Sink>
bool copy_stored(member_source& in, Sink& out) {
  std::uint8_t block[4096];
  for (;;) {
    const std::size_t n = in.read(block, sizeof block);
    if (n == 0) return true;
    if (!out.write(block, n)) return true;
  }
}

/// How a decoder's run over one member ended: `well_formed` is what the
/// decoder said of the data, `expected` the check value its header holds.
/// The sink is flushed first.
template <typename Sink>
decode_status member_status(bool well_formed, const member_source& data, Sink& sink,
                            typename Sink::check_type expected) {
  sink.flush();
  if (sink.refused()) return decode_status::stopped;
  if (data.truncated()) return decode_status::truncated;
  // More output than the header declares, or less, means the header and
  // the data disagree; either could be hiding bytes from the scanner.
  if (!well_formed || sink.overflow() || sink.room() != 0) return decode_status::corrupt;
  return sink.crc() == expected ? decode_status::ok : decode_status::bad_crc;
}

}  // namespace krondell
