#include "zip_format.h"

namespace krondell::zip_format {
namespace {

// The data of the ZIP64 extra, or an empty span; several is set when a
// second one follows. Blocks that run past the area end the search, as
// they do in every reader.
std::span<const std::uint8_t> find_zip64_extra(std::span<const std::uint8_t> extra, bool& found, bool& several) {
  std::span<const std::uint8_t> data;
  std::size_t at = 0;
  while (extra.size() - at >= 4) {
    const std::uint16_t tag = le16(&extra[at]);
    const std::size_t size = le16(&extra[at + 2]);
    at += 4;
    if (size > extra.size() - at) break;
    if (tag == zip64_extra_tag) {
      several = several || found;
      if (!found) data = extra.subspan(at, size);
      found = true;
    }
    at += size;
  }
  return data;
}

// Takes the next 8 bytes of the extra's data into a marked field.
bool take(std::uint64_t& field, std::span<const std::uint8_t> data, std::size_t& at) {
  if (field != zip64_mark32) return true;
  if (data.size() - at < 8) return false;
  field = le64(&data[at]);
  at += 8;
  return true;
}

}  // namespace

zip64_extra_status apply_zip64_extra(std::span<const std::uint8_t> extra, zip64_fields& fields) {
  bool found = false;
  bool several = false;
  const std::span<const std::uint8_t> data = find_zip64_extra(extra, found, several);
  if (!fields.any_marked()) return found ? zip64_extra_status::applied : zip64_extra_status::none;
  if (several) return zip64_extra_status::duplicated;
  if (!found) return zip64_extra_status::missing;
  std::size_t at = 0;
  const bool complete = take(fields.uncompressed, data, at) && take(fields.compressed, data, at) &&
                        take(fields.local_offset, data, at);
  return complete ? zip64_extra_status::applied : zip64_extra_status::missing;
}

}  // namespace krondell::zip_format
