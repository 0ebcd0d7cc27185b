/*
 * Walks an archive through arc_reader, extracting each entry before asking for the next whatever
 * its status, and packs bit codes into bytes for hand-made streams.
 */
#include "test_support.h"

#include <algorithm>

namespace krondell::test {

archive_result read_archive(const bytes& archive, std::size_t chunk) {
  memory_input in(archive, chunk);
  arc_reader reader(in);
  archive_result result;
  arc_entry entry{};
  for (;;) {
    result.final_status = reader.next(entry);
    if (result.final_status != arc_header_status::entry) break;
    memory_output out;
    member_result member;
    member.name = entry.name;
    member.method = entry.method;
    member.status = reader.extract(entry, out);
    member.content = std::move(out.data);
    result.members.push_back(std::move(member));
  }
  result.damaged = reader.damaged();
  return result;
}

// Each code must fit in width bits, since nothing masks it. Codes 65 and 256 at width 9 give 0x41,
// 0x00, 0x02: one bit of the first shares a byte with the second, and the last two bits go out
// padded with zeros.
bytes pack_codes(const std::vector<unsigned>& codes, unsigned width) {
  bytes out;
  std::uint32_t acc = 0;
  unsigned held = 0;
  for (unsigned code : codes) {
    acc |= code << held;
    held += width;
    while (held >= 8) {
      out.push_back(static_cast<std::uint8_t>(acc));
      acc >>= 8;
      held -= 8;
    }
  }
  if (held != 0) out.push_back(static_cast<std::uint8_t>(acc));
  return out;
}

const char* to_string(arc_header_status status) {
  switch (status) {
    case arc_header_status::entry: return "entry";
    case arc_header_status::end: return "end";
    case arc_header_status::not_arc: return "not_arc";
    case arc_header_status::corrupt: return "corrupt";
    case arc_header_status::truncated: return "truncated";
  }
  return "?";
}

}  // namespace krondell::test
