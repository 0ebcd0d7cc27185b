// ARJ reader: finds the main header, walks every header and extracts every
// member.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "arj_reader.h"
#include "fuzz_io.h"

namespace {

constexpr std::uint64_t output_cap = 1U << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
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
  return 0;
}
