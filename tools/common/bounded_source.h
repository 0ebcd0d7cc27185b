// A window over a buffered archive reader limited to one member's
// compressed bytes, so a decoder can never read into the next header.
#pragma once

#include <cstddef>
#include <cstdint>

namespace krondell {

/// At most `limit` bytes of `Input`, which offers get() (-1 at the end) and
/// read(). Records whether the archive ended before the member's data did.
template <typename Input>
class bounded_source {
public:
  bounded_source(Input& in, std::uint64_t limit) : in_(in), remaining_(limit) {}

  /// Next byte, or -1 when the member's data (or the archive) is used up.
  int get() {
    if (remaining_ == 0) return -1;
    const int c = in_.get();
    if (c < 0) {
      truncated_ = true;
      return -1;
    }
    --remaining_;
    return c;
  }

  std::size_t read(std::uint8_t* dst, std::size_t size) {
    if (size > remaining_) size = static_cast<std::size_t>(remaining_);
    const std::size_t n = in_.read(dst, size);
    remaining_ -= n;
    if (n < size) truncated_ = true;
    return n;
  }

  /// True when the archive ended before the member's data did.
  bool truncated() const { return truncated_; }
  std::uint64_t remaining() const { return remaining_; }

private:
  Input& in_;
  std::uint64_t remaining_;
  bool truncated_ = false;
};

}  // namespace krondell
