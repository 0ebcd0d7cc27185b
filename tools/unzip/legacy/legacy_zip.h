// Decoders for the ZIP methods libarchive leaves out: the PKZIP 1.x
// methods (shrink, reduce, implode) and Deflate64.
//
// Every decoder writes exactly uncompressed_size bytes when it returns ok
// and never more. Window memory is fixed per method (at most 64 KiB plus
// small tables), whatever the entry declares.
#pragma once

#include <cstdint>

#include "byte_stream.h"

namespace krondell {

/// Method 1: dynamic LZW, 9 to 13 bit codes, with partial clearing.
decode_status unshrink(byte_input& in, std::uint64_t uncompressed_size, byte_output& out);

/// Methods 2 to 5: follower sets, then DLE-coded matches in a 4 KiB window.
/// factor is the method number minus 1 (1..4).
decode_status unreduce(byte_input& in, int factor, std::uint64_t uncompressed_size,
                       byte_output& out);

/// Method 6: Shannon-Fano coded matches. General-purpose flag bit 1 selects
/// the 8 KiB dictionary, bit 2 the literal tree (three trees).
decode_status explode(byte_input& in, std::uint16_t flags, std::uint64_t uncompressed_size,
                      byte_output& out);

/// Method 9: deflate with a 64 KiB window and the longer length and
/// distance codes.
decode_status inflate64(byte_input& in, std::uint64_t uncompressed_size, byte_output& out);

/// Decodes one entry by method (1..6, 9) and checks the CRC-32 of what it
/// wrote: bad_crc on a mismatch. Encrypted entries (flag bit 0) and other
/// methods give unsupported.
decode_status decode_legacy_entry(int method, std::uint16_t flags, std::uint32_t crc32,
                                  std::uint64_t uncompressed_size, byte_input& in,
                                  byte_output& out);

/// True for the methods decode_legacy_entry handles.
bool is_legacy_method(int method);

}  // namespace krondell
