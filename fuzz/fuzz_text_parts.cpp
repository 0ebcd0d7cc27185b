// Encoded files in text: any bytes as a text; every part found decodes to
// exactly the size the search counted, within the part's own lines.
#include <cstddef>
#include <cstdint>

#include "fuzz_io.h"
#include "random_source.h"
#include "text_parts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace krondell;
  memory_source source(data, size);
  const text_parts_found found = find_text_parts(source, 64);
  fuzz::require(found.parts.size() <= 64);
  std::uint64_t previous_end = 0;
  for (const text_part& part : found.parts) {
    fuzz::require(part.data_start <= part.data_end && part.data_end <= size);
    fuzz::require(part.data_start >= previous_end);
    fuzz::require(part.name.size() <= text_name_max);
    // A line of two bytes may stand for 63 (a uuencoded line whose
    // trailing spaces a mailer cut): never more.
    fuzz::require(part.size <= (part.data_end - part.data_start) * 32);
    previous_end = part.data_end;
    fuzz::capped_output out(part.size);
    fuzz::require(decode_text_part(source, part, out) == decode_status::ok);
    fuzz::require(out.written() == part.size);
  }
  return 0;
}
