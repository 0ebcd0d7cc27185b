// ZOO reader: walks the entry chain and extracts every entry.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_io.h"
#include "zoo_reader.h"

namespace {

constexpr std::uint64_t output_cap = 1U << 20;

bool ends_in_nul(const char* field, std::size_t size) {
  return std::memchr(field, '\0', size) != nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace krondell;
  // Odd-sized reads from a source reach the reader's refill edges.
  const std::size_t chunk = size > 0 ? (data[size - 1] & 1U ? 0 : 1 + data[size - 1] % 61) : 0;
  fuzz::memory_input in(data, size, chunk);
  zoo_reader reader(in);
  zoo_entry entry{};
  std::size_t entries = 0;
  for (;;) {
    const zoo_header_status status = reader.next(entry);
    if (status != zoo_header_status::entry) {
      // A finished reader keeps its status.
      zoo_entry again{};
      fuzz::require(reader.next(again) == status);
      break;
    }
    ++entries;
    fuzz::require(entries <= zoo_max_entries && entries == reader.entries_read());
    fuzz::require(ends_in_nul(entry.short_name, sizeof entry.short_name));
    fuzz::require(ends_in_nul(entry.long_name + entry.long_name_size, 1));
    fuzz::require(ends_in_nul(entry.folder + entry.folder_size, 1));
    fuzz::require(zoo_stored_name(entry).size() <= 2 * zoo_max_field + 1);
    fuzz::capped_output out(output_cap);
    // Every third entry is skipped, so both paths move the reader on.
    if (entries % 3 == 2) {
      reader.skip(entry);
      continue;
    }
    const decode_status result = reader.extract(entry, out);
    // Never more than the entry's declared size reaches the output.
    fuzz::require(out.written() <= entry.original_size);
    if (result == decode_status::ok) fuzz::require(out.written() == entry.original_size);
  }
  // Each entry is more than 50 bytes of the input, so a chain that loops
  // cannot yield more entries than that allows.
  fuzz::require(entries <= size / 51);
  return 0;
}
