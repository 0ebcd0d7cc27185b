#include "special_entry.h"

#include <cstdint>

namespace krondell {

void write_link_as_file(unpack_dest& dest, std::string_view name, std::string_view target) {
  auto writer = dest.begin(name, target.size(), "link, kept as its target");
  if (!writer) return;
  const bool written = target.empty() || writer->write(reinterpret_cast<const std::uint8_t*>(target.data()), target.size());
  if (!dest.finish(std::move(writer), written)) dest.not_unpacked(name, "cannot write the link's target");
}

}  // namespace krondell
