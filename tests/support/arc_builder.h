// ARC archives built entry by entry, well-formed or not.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/host_files.h"

namespace krondell::test {

class arc_builder {
public:
  /// Every header carries this date (DOS format) and a fixed time.
  explicit arc_builder(std::uint16_t date = 0x5A21) : date_(date) {}

  /// Appends a full header for `data` (the packed bytes) and the data; the
  /// CRC is that of `content` (the decoded bytes). The first 13 bytes of the
  /// name are written, NUL-padded.
  arc_builder& add(int method, const std::string& name, const bytes& data, const bytes& content,
                   std::uint32_t original_size);
  arc_builder& add(int method, const std::string& name, const bytes& data, const bytes& content);
  arc_builder& raw(const bytes& data);
  arc_builder& end();
  bytes build() const { return out_; }

private:
  std::uint16_t date_;
  bytes out_;
};

struct arc_member {
  std::string name;  // at most 12 characters
  std::string content;
};
/// An ARC archive of stored (method 2) entries with the end mark.
std::string make_arc(const std::vector<arc_member>& members);

}  // namespace krondell::test
