#include "text_unpack.h"

#include <algorithm>
#include <string>

#include "random_source.h"
#include "text_parts.h"

namespace krondell {
namespace {

// The name a part goes under when the text gives none.
std::string part_name(const text_part& part, std::size_t index) {
  if (!part.name.empty()) return part.name;
  return "PART" + std::to_string(index + 1) + ".BIN";
}

// Why a part that did not close as its form says is evidence: the rest of
// the file may be in another text (a posting in several parts), or lost.
const char* unended_reason(const text_part& part) {
  if (part.encoding == text_encoding::base64) return "base64 data cut short, the rest of the file is not here";
  return "no end line, the rest of the file is not here";
}

}  // namespace

bool unpack_text(unpack_dest& dest, std::FILE* file) {
  file_source text(file);
  // One past the entry limit, so the destination says when it is hit;
  // never more than text_parts_max, whatever the limit.
  const std::size_t room = std::min<std::size_t>(limits_from_environment().max_entries, text_parts_max - 1) + 1;
  const text_parts_found found = find_text_parts(text, room);
  if (found.parts.empty()) return false;
  for (std::size_t index = 0; index < found.parts.size(); ++index) {
    const text_part& part = found.parts[index];
    const std::string name = part_name(part, index);
    dest.set_where(std::string(text_encoding_name(part)) + " at line " + std::to_string(part.line));
    auto writer = dest.begin(name, part.size, text_encoding_name(part));
    if (!writer) {
      if (dest.over_limit()) break;
      continue;
    }
    const decode_status status = decode_text_part(text, part, *writer);
    const bool limit = writer->limit_hit();
    if (!dest.finish(std::move(writer), status == decode_status::ok)) {
      if (limit) {
        dest.limit_reached(name, "larger than the unpack limit");
        break;
      }
      dest.not_unpacked(name, status == decode_status::ok ? "shorter than it was" : "changed between two reads");
      continue;
    }
    if (!part.ended) dest.not_unpacked(name, unended_reason(part));
  }
  dest.set_where({});
  if (found.cut) dest.limit_reached("(text)", "too many encoded parts");
  return true;
}

}  // namespace krondell
