// Method dispatch and the CRC-32 check over what the decoder wrote.
#include <zlib.h>

#include <limits>

#include "legacy_zip.h"

namespace krondell {
namespace {

constexpr std::uint16_t flag_encrypted = 0x0001;

// Passes bytes through while keeping their CRC-32 and count.
class crc_output : public byte_output {
public:
  explicit crc_output(byte_output& next) : next_(next) {}

  bool write(const std::uint8_t* data, std::size_t size) override {
    std::size_t left = size;
    const std::uint8_t* p = data;
    while (left > 0) {
      // zlib takes a uInt length; feed it in pieces that fit.
      const std::size_t piece = left < std::numeric_limits<uInt>::max()
                                    ? left
                                    : static_cast<std::size_t>(std::numeric_limits<uInt>::max());
      crc_ = ::crc32(crc_, p, static_cast<uInt>(piece));
      p += piece;
      left -= piece;
    }
    written_ += size;
    return next_.write(data, size);
  }

  std::uint32_t crc() const { return static_cast<std::uint32_t>(crc_); }
  std::uint64_t written() const { return written_; }

private:
  byte_output& next_;
  uLong crc_ = ::crc32(0L, Z_NULL, 0);
  std::uint64_t written_ = 0;
};

decode_status run_method(int method, std::uint16_t flags, std::uint64_t size, byte_input& in,
                         byte_output& out) {
  switch (method) {
    case 1: return unshrink(in, size, out);
    case 2:
    case 3:
    case 4:
    case 5: return unreduce(in, method - 1, size, out);
    case 6: return explode(in, flags, size, out);
    case 9: return inflate64(in, size, out);
    default: return decode_status::unsupported;
  }
}

}  // namespace

bool is_legacy_method(int method) {
  return (method >= 1 && method <= 6) || method == 9;
}

decode_status decode_legacy_entry(int method, std::uint16_t flags, std::uint32_t crc32,
                                  std::uint64_t uncompressed_size, byte_input& in,
                                  byte_output& out) {
  if (!is_legacy_method(method) || (flags & flag_encrypted) != 0) {
    return decode_status::unsupported;
  }
  crc_output checked(out);
  const decode_status st = run_method(method, flags, uncompressed_size, in, checked);
  if (st != decode_status::ok) return st;
  if (checked.written() != uncompressed_size || checked.crc() != crc32) {
    return decode_status::bad_crc;
  }
  return decode_status::ok;
}

}  // namespace krondell
