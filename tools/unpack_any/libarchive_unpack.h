// RAR, 7Z, CAB, TAR, CPIO, ISO 9660 and the single-stream compressors
// through libarchive, with the checks libarchive leaves out: encrypted RAR
// members (from the header walk in rar_scan.h), links and devices never
// created, every read error kept as evidence.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "archive_kind.h"
#include "unpack_dest.h"

namespace krondell {

/// Unpacks the archive of `kind` that starts at `offset` of the open file.
/// `stream_name` names the one member of a single-stream kind.
void unpack_with_libarchive(unpack_dest& dest, std::FILE* file, std::uint64_t offset, archive_kind kind,
                            const std::string& stream_name);

}  // namespace krondell
