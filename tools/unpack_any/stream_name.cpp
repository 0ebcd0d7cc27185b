#include "stream_name.h"

#include <array>
#include <cctype>

namespace krondell {
namespace {

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& ch : out) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return out;
}

// "begin 644 NAME": the name after the mode, up to the line's end.
std::string uuencoded_name(std::span<const std::uint8_t> bytes) {
  constexpr std::size_t name_max = 255;
  std::string line;
  for (std::size_t i = 0; i < bytes.size() && bytes[i] != '\n' && bytes[i] != '\r' && line.size() < name_max + 16; ++i)
    line.push_back(static_cast<char>(bytes[i]));
  const std::size_t mode_end = line.find(' ', 6);
  if (mode_end == std::string::npos) return {};
  return line.substr(mode_end + 1, name_max);
}

}  // namespace

std::string single_stream_name(std::string_view archive_path, archive_kind kind,
                               std::span<const std::uint8_t> first_bytes) {
  if (kind == archive_kind::uuencode) {
    std::string name = uuencoded_name(first_bytes);
    if (!name.empty()) return name;
  }
  const std::size_t separator = archive_path.find_last_of("/\\:");
  const std::string_view base = separator == std::string_view::npos ? archive_path : archive_path.substr(separator + 1);
  const std::size_t dot = base.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(base.empty() ? "DATA" : base);
  const std::string suffix = upper(base.substr(dot + 1));
  static constexpr std::array tar_suffixes = {"TGZ", "TAZ", "TBZ", "TBZ2", "TXZ", "TZST", "TLZ"};
  for (const char* tar : tar_suffixes)
    if (suffix == tar) return std::string(base.substr(0, dot)) + ".TAR";
  return std::string(base.substr(0, dot));
}

}  // namespace krondell
