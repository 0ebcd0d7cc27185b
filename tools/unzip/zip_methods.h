// Decoding one ZIP entry's data: stored and deflate with zlib, the PKZIP
// 1.x methods and Deflate64 with our own decoders. Every entry's CRC-32 is
// checked.
#pragma once

#include <string>

#include "byte_stream.h"
#include "zip_directory.h"

namespace krondell {

/// True for the methods decoded here (the rest go to libarchive).
bool decoded_here(int method);

/// The method's name as PKZIP's documentation calls it ("deflated"), or
/// "method N".
std::string zip_method_name(int method);

decode_status decode_zip_entry(const zip_entry_info& entry, byte_input& in, byte_output& out);

}  // namespace krondell
