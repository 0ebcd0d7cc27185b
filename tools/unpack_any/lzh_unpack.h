// LZH/LHA archives (and LArc's .lzs, PMarc's .pma) through liblhasa.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

#include "second_reader.h"
#include "unpack_dest.h"

namespace krondell {

/// Unpacks the LZH archive that starts at `offset` of the open file into
/// dest; each member's CRC-16 is checked here, as liblhasa's reading does
/// not. What liblhasa cannot decode (a method it lacks, damaged data, a
/// damaged header it stops at) goes to dest.not_read; other failures are
/// noted in dest.
void unpack_lzh(unpack_dest& dest, std::FILE* file, std::uint64_t offset);

/// The archive's directory as its headers give it, to judge another
/// reader's output by: files and links (a link at the length of its
/// target), folders left out, each to be written under its own name; a
/// MacLHA member at the size of the data fork its MacBinary header gives
/// (the readers write that fork alone). Nothing when the headers do not
/// reach the archive's end.
std::optional<std::vector<listed_member>> lzh_directory(std::FILE* file, std::uint64_t offset);

/// LHA's CRC-16 (reflected 0x8005, start 0) carried on over more bytes.
std::uint16_t lha_crc16(std::uint16_t crc, const std::uint8_t* data, std::size_t size);

}  // namespace krondell
