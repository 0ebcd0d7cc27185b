// The decoder for ZOO method 1 (LZD); lh5 is in zoo_lh5.cpp. LZD follows
// the code layout of Zoo's own lzd so that our output is what a user's
// extractor writes; codes Zoo would only get through by luck (a string not
// yet in the table, a stream not opening with a clear code) are treated as
// malformed.
#include "zoo_decode.h"

#include "bit_stream.h"

namespace krondell {

namespace {

constexpr unsigned lzd_clear = 256;
constexpr unsigned lzd_end = 257;
constexpr unsigned lzd_first_free = 258;
constexpr unsigned lzd_min_bits = 9;
constexpr unsigned lzd_max_bits = 13;

class lzd_decoder {
public:
  lzd_decoder(zoo_workspace& work, entry_source& in) : work_(work), bits_(in) {}

  bool run(entry_sink& out) {
    // Zoo opens every stream with a clear code.
    int code = read_code();
    if (code < 0) return true;
    if (static_cast<unsigned>(code) != lzd_clear) return false;
    for (;;) {
      if (static_cast<unsigned>(code) == lzd_clear) {
        reset();
        code = read_code();
        if (code < 0 || static_cast<unsigned>(code) == lzd_end) return true;
        if (code > 255) return false;
        previous_ = static_cast<unsigned>(code);
        first_ = static_cast<std::uint8_t>(code);
        if (!out.put(first_)) return true;
      } else if (static_cast<unsigned>(code) == lzd_end) {
        return true;
      } else if (!expand(static_cast<unsigned>(code), out)) {
        return false;
      } else if (out.overflow() || out.refused()) {
        return true;
      }
      code = read_code();
      if (code < 0) return true;
    }
  }

private:
  // Codes of 9 to 13 bits packed low bit first in one continuous stream:
  // the next one, or -1 when the data ends first.
  int read_code() {
    unsigned code = 0;
    return bits_.get(width_, code) ? static_cast<int>(code) : -1;
  }

  void reset() {
    width_ = lzd_min_bits;
    max_code_ = 1U << lzd_min_bits;
    free_ = lzd_first_free;
  }

  // Writes the string of `code` and adds previous + its first byte to the
  // table. False when the code names no string.
  bool expand(unsigned code, entry_sink& out) {
    std::uint8_t* const stack = work_.stack;
    std::size_t depth = 0;
    unsigned walk = code;
    if (walk >= free_) {
      if (walk > free_) return false;
      stack[depth++] = first_;  // the string being defined: previous + its first byte
      walk = previous_;
    }
    while (walk > 255) {
      if (depth == zoo_workspace::max_codes) return false;
      stack[depth++] = work_.suffix[walk];
      walk = work_.prefix[walk];
    }
    first_ = static_cast<std::uint8_t>(walk);
    if (!out.put(first_)) return true;
    while (depth != 0) {
      if (!out.put(stack[--depth])) return true;
    }
    add(first_);
    previous_ = code;
    return true;
  }

  // A full table takes no more strings; Zoo clears it before that matters.
  void add(std::uint8_t follower) {
    if (free_ >= zoo_workspace::max_codes) return;
    work_.prefix[free_] = static_cast<std::uint16_t>(previous_);
    work_.suffix[free_] = follower;
    ++free_;
    if (free_ >= max_code_ && width_ < lzd_max_bits) {
      ++width_;
      max_code_ <<= 1;
    }
  }

  zoo_workspace& work_;
  lsb_bit_stream<entry_source> bits_;
  unsigned width_ = lzd_min_bits;
  unsigned max_code_ = 1U << lzd_min_bits;
  unsigned free_ = lzd_first_free;
  unsigned previous_ = 0;
  std::uint8_t first_ = 0;
};

}  // namespace

bool zoo_unlzd(zoo_workspace& work, entry_source& in, entry_sink& out) {
  lzd_decoder decoder(work, in);
  return decoder.run(out);
}

}  // namespace krondell
