#include "support/arc_builder.h"

#include "arc_reader.h"

namespace krondell::test {
namespace {

void put16(bytes& out, unsigned v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(bytes& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

bytes as_bytes(const std::string& text) { return bytes(text.begin(), text.end()); }

}  // namespace

arc_builder& arc_builder::add(int method, const std::string& name, const bytes& data, const bytes& content,
                              std::uint32_t original_size) {
  out_.push_back(0x1A);
  out_.push_back(static_cast<std::uint8_t>(method));
  for (std::size_t i = 0; i < 13; ++i) {
    out_.push_back(i < name.size() ? static_cast<std::uint8_t>(name[i]) : 0);
  }
  put32(out_, static_cast<std::uint32_t>(data.size()));
  put16(out_, date_);
  put16(out_, 0x6000);  // some time
  put16(out_, arc_crc16(0, content.data(), content.size()));
  if (method != 1) put32(out_, original_size);
  out_.insert(out_.end(), data.begin(), data.end());
  return *this;
}

arc_builder& arc_builder::add(int method, const std::string& name, const bytes& data, const bytes& content) {
  return add(method, name, data, content, static_cast<std::uint32_t>(content.size()));
}

arc_builder& arc_builder::raw(const bytes& data) {
  out_.insert(out_.end(), data.begin(), data.end());
  return *this;
}

arc_builder& arc_builder::end() {
  out_.push_back(0x1A);
  out_.push_back(0);
  return *this;
}

std::string make_arc(const std::vector<arc_member>& members) {
  arc_builder builder(0x1A21);
  for (const arc_member& member : members) {
    const bytes content = as_bytes(member.content);
    builder.add(2, member.name.substr(0, 12), content, content);
  }
  const bytes archive = builder.end().build();
  return std::string(archive.begin(), archive.end());
}

}  // namespace krondell::test
