// ZIP central directory and local headers, then each entry's data through
// the legacy decoders (or drained, for other methods).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_io.h"
#include "legacy_zip.h"
#include "zip_directory.h"

namespace {

constexpr std::size_t max_entries = 1000;
constexpr std::uint64_t output_cap = 1U << 20;
constexpr std::size_t max_decoded_entries = 64;

void drain(krondell::zip_entry_stream& stream, const krondell::zip_entry_info& entry,
           std::uint64_t archive_size) {
  std::uint8_t buffer[4096];
  std::uint64_t total = 0;
  for (;;) {
    const std::size_t n = stream.read(buffer, sizeof buffer);
    krondell::fuzz::require(n <= sizeof buffer);
    if (n == 0) break;
    total += n;
    // An entry's bytes are all inside the archive.
    krondell::fuzz::require(total <= archive_size);
  }
  // Exactly the entry's compressed bytes, unless the archive could not
  // supply them.
  krondell::fuzz::require(stream.failed() || total == entry.compressed_size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace krondell;
  memory_random_access_input archive(data, size);
  std::vector<zip_entry_info> entries;
  const zip_status status = read_zip_directory(archive, max_entries, entries);
  fuzz::require(zip_status_name(status) != nullptr);
  if (status != zip_status::ok) return 0;
  fuzz::require(entries.size() <= max_entries);
  std::size_t decoded = 0;
  for (const zip_entry_info& entry : entries) {
    if (decoded++ == max_decoded_entries) break;
    zip_entry_stream stream;
    if (open_zip_entry(archive, entry, stream) != zip_status::ok) continue;
    if (is_legacy_method(entry.method)) {
      fuzz::capped_output out(output_cap);
      decode_legacy_entry(entry.method, entry.flags, entry.crc32, entry.uncompressed_size, stream, out);
      fuzz::require(out.written() <= entry.uncompressed_size);
    } else {
      drain(stream, entry, size);
    }
  }
  return 0;
}
