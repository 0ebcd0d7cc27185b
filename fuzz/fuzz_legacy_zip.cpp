// Legacy ZIP decoders. The first five bytes choose the entry: method,
// general-purpose flags and a 24-bit uncompressed size; the rest is the
// compressed data.
#include <cstddef>
#include <cstdint>

#include "fuzz_io.h"
#include "legacy_zip.h"

namespace {

constexpr std::uint64_t output_cap = 1U << 20;
constexpr int methods[] = {1, 2, 3, 4, 5, 6, 9, 6};
constexpr std::size_t header_size = 5;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace krondell;
  if (size < header_size) return 0;
  const int method = methods[data[0] & 7U];
  // Bits 1 and 2 select the implode variant; bit 0 (encrypted) is kept
  // rare so most inputs reach a decoder.
  std::uint16_t flags = static_cast<std::uint16_t>(data[1] & 0x06U);
  if (data[1] == 0xFF) flags |= 0x0001U;
  const std::uint64_t declared = data[2] | (std::uint64_t{data[3]} << 8) | (std::uint64_t{data[4]} << 16);
  const std::size_t chunk = (data[0] & 0x08U) != 0 ? 1 + (data[0] >> 4) : 0;
  fuzz::memory_input in(data + header_size, size - header_size, chunk);
  fuzz::capped_output out(output_cap);
  const decode_status status = decode_legacy_entry(method, flags, 0, declared, in, out);
  // The decoders never write past the declared size.
  fuzz::require(out.written() <= declared);
  if (status == decode_status::ok) fuzz::require(out.written() == declared);
  if ((flags & 0x0001U) != 0) fuzz::require(status == decode_status::unsupported);
  return 0;
}
