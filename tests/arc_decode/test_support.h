// Helpers shared by the ARC decoder tests: whole-archive reads, packed
// codes for hand-made streams, and status names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "arc_reader.h"
#include "support/arc_builder.h"
#include "support/host_files.h"
#include "support/memory_streams.h"
#include "support/sha256.h"

namespace krondell::test {

/// One decoded member.
struct member_result {
  std::string name;
  int method = 0;
  decode_status status = decode_status::ok;
  bytes content;
};

/// Reads every entry of an archive, extracting each; `final_status` is what
/// next() returned last.
struct archive_result {
  std::vector<member_result> members;
  arc_header_status final_status = arc_header_status::end;
  bool damaged = false;
};

archive_result read_archive(const bytes& archive, std::size_t chunk = 65536);

/// Packs codes low bit first at a fixed width (enough for hand-made
/// method 9 streams that stay below the first width change).
bytes pack_codes(const std::vector<unsigned>& codes, unsigned width);

const char* to_string(arc_header_status status);

}  // namespace krondell::test
