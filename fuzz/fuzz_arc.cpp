// ARC reader: walks every header and extracts every entry.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "arc_reader.h"
#include "fuzz_io.h"

namespace {

constexpr std::uint64_t output_cap = 1U << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace krondell;
  // Odd-sized reads from a source reach the reader's refill edges.
  const std::size_t chunk = size > 0 ? (data[size - 1] & 1U ? 0 : 1 + data[size - 1] % 61) : 0;
  fuzz::memory_input in(data, size, chunk);
  arc_reader reader(in);
  arc_entry entry{};
  for (int count = 0; count < 10000; ++count) {
    const arc_header_status status = reader.next(entry);
    if (status != arc_header_status::entry) {
      // A finished reader keeps its status.
      arc_entry again{};
      fuzz::require(reader.next(again) == status);
      break;
    }
    fuzz::require(std::memchr(entry.name, '\0', sizeof entry.name) != nullptr);
    fuzz::capped_output out(output_cap);
    const decode_status result = reader.extract(entry, out);
    // Never more than the entry's declared size reaches the output.
    fuzz::require(out.written() <= entry.original_size);
    if (result == decode_status::ok) fuzz::require(out.written() == entry.original_size);
  }
  return 0;
}
