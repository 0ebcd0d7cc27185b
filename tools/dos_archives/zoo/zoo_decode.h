// The ZOO decoders and their fixed tables, over the ARC reader's entry
// streams (the CRC-16 of both formats is the same).
#pragma once

#include <cstddef>
#include <cstdint>

#include "arc_stream.h"

namespace krondell {

/// Tables of the LZD decoder, allocated once per reader.
struct zoo_workspace {
  static constexpr std::size_t max_codes = 8192;  // 13-bit codes

  std::uint16_t prefix[max_codes];
  std::uint8_t suffix[max_codes];
  std::uint8_t stack[max_codes + 1];
};

/// Each returns false when it found the data malformed; a stop caused by
/// the sink or the end of the data returns true, and the caller sorts out
/// the final status from the source and the sink.
bool zoo_unlzd(zoo_workspace& work, entry_source& in, entry_sink& out);
bool zoo_unlh5(entry_source& in, entry_sink& out);

/// False in a build without liblhasa: lh5 is then an unsupported method.
bool zoo_lh5_available();

}  // namespace krondell
