// The methods our own decoders leave to libarchive (bzip2, LZMA, PPMd, XZ,
// Zstandard). libarchive is shown a one-entry ZIP made from the entry's
// central fields and its compressed bytes, never the archive itself: the
// entry is then found whatever its name's bytes, and its link or folder
// attributes cannot make libarchive read the data as anything but a file.
#pragma once

#include <cstdint>

#include "byte_stream.h"
#include "zip_directory.h"

namespace krondell {

/// The methods handed to libarchive.
bool decoded_by_libarchive(int method);

/// Decodes the entry whose compressed bytes start at data_offset of
/// source, streaming at most entry.uncompressed_size bytes to out. ok only
/// when exactly that many came out (libarchive checks the CRC-32).
decode_status decode_with_libarchive(random_access_input& source, const zip_entry_info& entry,
                                     std::uint64_t data_offset, byte_output& out);

}  // namespace krondell
