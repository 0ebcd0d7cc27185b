// RAR, 7Z, CAB, TAR, CPIO, ISO 9660, the single-stream compressors and a
// ZIP hidden in a file after another archive through libarchive, with the
// checks libarchive leaves out: encrypted RAR members (from the header
// walk in rar_scan.h), links and devices never created, every read error
// kept as evidence.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "archive_kind.h"
#include "unpack_dest.h"

namespace krondell {

/// The entries libarchive's header walk gave, for comparing with another
/// reader: the names of the plain files and links, in order.
struct libarchive_listing {
  std::vector<std::string> members;
  bool whole = false;  // the walk reached the archive's end
};

/// Unpacks the archive of `kind` that starts at `offset` of the open file.
/// `stream_name` names the one member of a single-stream kind. What it
/// cannot decode (damaged or unsupported data, a size it does not know)
/// goes to dest.not_read(), which another reader may take up; a RAR 5
/// file copy is written from the member it copies.
void unpack_with_libarchive(unpack_dest& dest, std::FILE* file, std::uint64_t offset, archive_kind kind,
                            const std::string& stream_name, libarchive_listing* listing = nullptr);

}  // namespace krondell
