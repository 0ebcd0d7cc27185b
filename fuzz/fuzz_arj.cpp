// ARJ reader: finds the main header, walks every header and extracts every
// member.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "arj_reader.h"
#include "fuzz_io.h"

namespace {

constexpr std::uint64_t output_cap = 1U << 20;

std::uint32_t get16(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0] | p[1] << 8);
}

std::uint32_t get32(const std::uint8_t* p) {
  return get16(p) | get16(p + 2) << 16;
}

void put32(std::uint8_t* p, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Rewrites the CRC-32 of every header (basic and extended) found by
// walking the archive, so that mutated header fields reach the parser and
// the decoders instead of stopping at the CRC check.
void repair_header_crcs(std::vector<std::uint8_t>& data) {
  const std::size_t n = data.size();
  std::size_t pos = 0;
  bool main_header = true;
  while (pos + 4 <= n) {
    if (data[pos] != 0x60 || data[pos + 1] != 0xEA) {
      if (!main_header) return;
      ++pos;  // still in a stub
      continue;
    }
    const std::size_t size = get16(&data[pos + 2]);
    if (size == 0 || size > krondell::arj_max_header || n - pos < 8 + size) return;
    put32(&data[pos + 4 + size], krondell::arj_crc32(&data[pos + 4], size));
    const std::uint64_t packed = main_header || size < 16 ? 0 : get32(&data[pos + 4 + 12]);
    pos += 8 + size;
    while (pos + 2 <= n) {
      const std::size_t extended = get16(&data[pos]);
      pos += 2;
      if (extended == 0) break;
      if (n - pos < extended + 4) return;
      put32(&data[pos + extended], krondell::arj_crc32(&data[pos], extended));
      pos += extended + 4;
    }
    if (packed > n - pos) return;
    pos += static_cast<std::size_t>(packed);
    main_header = false;
  }
}

void read_all(const std::uint8_t* data, std::size_t size) {
  using namespace krondell;
  // Odd-sized reads from a source reach the reader's refill edges.
  const std::size_t chunk = size > 0 ? (data[size - 1] & 1U ? 0 : 1 + data[size - 1] % 61) : 0;
  fuzz::memory_input in(data, size, chunk);
  arj_reader reader(in);
  arj_entry entry{};
  for (int count = 0; count < 10000; ++count) {
    const arj_header_status status = reader.next(entry);
    if (status != arj_header_status::entry) {
      // A finished reader keeps its status.
      arj_entry again{};
      fuzz::require(reader.next(again) == status);
      if (status != arj_header_status::not_arj) fuzz::require(reader.archive().stub_bytes <= arj_max_stub_bytes);
      break;
    }
    fuzz::require(entry.name_length <= arj_max_header && entry.name[entry.name_length] == '\0');
    fuzz::require(std::memchr(entry.name, '\0', entry.name_length) == nullptr);
    fuzz::capped_output out(output_cap);
    const decode_status result = reader.extract(entry, out);
    // Never more than the member's declared size reaches the output, and
    // nothing at all of a member that is encrypted, split or unsupported.
    fuzz::require(out.written() <= entry.original_size);
    if (entry.member != arj_member::readable) {
      fuzz::require(result == decode_status::unsupported && out.written() == 0);
    }
    if (result == decode_status::ok) fuzz::require(out.written() == entry.original_size);
  }
}

}  // namespace

// The input as it is, then with its header CRCs made to match.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  read_all(data, size);
  std::vector<std::uint8_t> repaired(data, data + size);
  repair_header_crcs(repaired);
  read_all(repaired.data(), repaired.size());
  return 0;
}
