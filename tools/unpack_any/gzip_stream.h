// gzip through zlib: every member of the file, each with its CRC-32 and
// length checked (libarchive 3.6 takes a wrong CRC-32 silently).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "byte_stream.h"

namespace krondell {

/// Decodes the gzip members from `offset` of the file to out. Zero bytes
/// after the last member are padding; anything else there is damage.
bool decode_gzip(std::FILE* file, std::uint64_t offset, byte_output& out, std::string& failure);

}  // namespace krondell
