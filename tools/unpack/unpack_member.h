// The unpackers' one loop over a sequential archive reader (ARC, ZOO,
// ARJ, through member_reader.h): each member begun under a fresh name,
// decoded, kept when complete, named as not unpacked otherwise; then what
// the walk left to say about the archive.
#pragma once

#include "member_reader.h"
#include "unpack_dest.h"

namespace krondell {

/// One member into the destination. False once a limit was reached: the
/// caller stops reading the archive.
bool unpack_member(unpack_dest& dest, member_reader& reader, const member_header& header);

/// Every member the reader offers, until the headers end or a limit stops
/// the walk; then a damaged or truncated archive and the reader's own note
/// are named as "(archive)". Returns how the headers ended (entry after a
/// limit stop); for not_archive nothing is named: what that means is the
/// caller's.
header_status unpack_members(unpack_dest& dest, member_reader& reader);

}  // namespace krondell
