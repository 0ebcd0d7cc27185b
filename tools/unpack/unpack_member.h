// One member of a sequential archive reader (ARC, ZOO, ARJ) written into the
// destination: begun under a fresh name, decoded, kept when complete, named
// as not unpacked otherwise.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include "unpack_dest.h"

namespace krondell {

/// False once a limit was reached: the caller stops reading the archive.
template <typename Reader, typename Entry>
bool unpack_member(unpack_dest& dest, Reader& reader, const Entry& entry, std::string_view name,
                   std::uint64_t size, std::string_view method) {
  auto writer = dest.begin(name, size, method);
  if (!writer) {
    reader.skip(entry);
    return !dest.over_limit();
  }
  const decode_status status = reader.extract(entry, *writer);
  const bool limit = writer->limit_hit();
  if (dest.finish(std::move(writer), status == decode_status::ok)) return true;
  if (limit) {
    dest.limit_reached(name, "larger than the unpack limit");
    return false;
  }
  dest.not_unpacked(name, unpack_reason(status));
  return true;
}

}  // namespace krondell
