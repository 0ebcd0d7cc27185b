// The read buffer the hand-written archive readers (ARC, ZOO, ARJ) share
// over an archive's byte_input: bytes one at a time or in blocks, passing
// over data, and a look-ahead for a reader that must see a whole header
// before it takes it (ARJ's self-extractor search tries a header and moves
// on one byte). Fixed-size and non-virtual on the per-byte path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bounded_source.h"
#include "byte_stream.h"

namespace krondell {

class archive_input {
public:
  static constexpr std::size_t buffer_size = 16 * 1024;

  explicit archive_input(byte_input& in) : in_(in) {}
  archive_input(const archive_input&) = delete;
  archive_input& operator=(const archive_input&) = delete;

  /// Makes at least `size` (at most buffer_size) bytes visible at data();
  /// returns how many are, fewer only at the end of the data.
  std::size_t fill(std::size_t size) {
    if (size > buffer_size) size = buffer_size;
    if (len_ - pos_ >= size) return len_ - pos_;
    std::memmove(buffer_, buffer_ + pos_, len_ - pos_);
    base_ += pos_;
    len_ -= pos_;
    pos_ = 0;
    while (len_ < size && refill()) {
    }
    return len_;
  }

  const std::uint8_t* data() const { return buffer_ + pos_; }
  std::size_t visible() const { return len_ - pos_; }

  /// Moves past bytes that fill() made visible.
  void consume(std::size_t size) {
    if (size > len_ - pos_) size = len_ - pos_;
    pos_ += size;
  }

  /// Next byte, or -1 at the end of the data.
  int get() {
    if (pos_ == len_ && !restart()) return -1;
    return buffer_[pos_++];
  }

  /// Copies up to size bytes; fewer only at the end of the data.
  std::size_t read(std::uint8_t* dst, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
      if (pos_ == len_ && !restart()) break;
      std::size_t n = len_ - pos_;
      if (n > size - done) n = size - done;
      std::memcpy(dst + done, buffer_ + pos_, n);
      pos_ += n;
      done += n;
    }
    return done;
  }

  /// Passes over up to size bytes; returns how many were there.
  std::uint64_t skip(std::uint64_t size) {
    std::uint64_t done = 0;
    while (done < size) {
      if (pos_ == len_ && !restart()) break;
      std::uint64_t n = len_ - pos_;
      if (n > size - done) n = size - done;
      pos_ += static_cast<std::size_t>(n);
      done += n;
    }
    return done;
  }

  /// Bytes consumed since the start of the data.
  std::uint64_t offset() const { return base_ + pos_; }

private:
  // Reads afresh into the empty buffer; false at the end of the data.
  bool restart() {
    base_ += pos_;
    pos_ = 0;
    len_ = 0;
    return refill();
  }

  // Appends one read to the buffer's end; false at the end of the data.
  bool refill() {
    if (at_end_ || len_ == buffer_size) return false;
    const std::size_t room = buffer_size - len_;
    std::size_t n = in_.read(buffer_ + len_, room);
    if (n > room) n = 0;  // a misbehaving source
    if (n == 0) at_end_ = true;
    len_ += n;
    return n != 0;
  }

  byte_input& in_;
  std::uint8_t buffer_[buffer_size];
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  std::uint64_t base_ = 0;  // offset of buffer_[0] in the data
  bool at_end_ = false;
};

/// The compressed bytes of one member: at most its stored size of the
/// archive, so a decoder can never read into the next header.
using member_source = bounded_source<archive_input>;

}  // namespace krondell
