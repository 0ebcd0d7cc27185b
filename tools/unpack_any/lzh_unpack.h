// LZH/LHA archives (and LArc's .lzs, PMarc's .pma) through liblhasa.
#pragma once

#include <cstdint>
#include <cstdio>

#include "unpack_dest.h"

namespace krondell {

/// Unpacks the LZH archive that starts at `offset` of the open file into
/// dest; each member's CRC-16 is checked here, as liblhasa's reading does
/// not. Failures are noted in dest.
void unpack_lzh(unpack_dest& dest, std::FILE* file, std::uint64_t offset);

/// LHA's CRC-16 (reflected 0x8005, start 0) carried on over more bytes.
std::uint16_t lha_crc16(std::uint16_t crc, const std::uint8_t* data, std::size_t size);

}  // namespace krondell
