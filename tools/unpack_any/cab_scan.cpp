/*
 * Walks a cabinet's directory: header, optional reserve sizes and neighbour names, folder entries,
 * then a jump to the file entries. One cursor carries the position through the walk, so its calls
 * must follow the order of the stored fields. Without the signature the result comes back with cab
 * false; a later field that cannot be read sets damaged and returns what was gathered so far, so
 * the lists may be partial.
 */
#include "cab_scan.h"

#include <array>
#include <cstring>

namespace krondell {
namespace {

constexpr std::uint8_t signature[] = {'M', 'S', 'C', 'F', 0, 0, 0, 0};
constexpr std::size_t file_entry_size = 16;  // cbFile to attribs
constexpr unsigned previous_cabinet = 0x0001, next_cabinet = 0x0002, reserve_present = 0x0004;
constexpr std::uint16_t continued_first = 0xFFFD;

// Reads the source forward from an offset, every field checked to be there.
class cursor {
public:
  cursor(random_source& source, std::uint64_t at) : source_(source), at_(at) {}
  bool bytes(std::uint8_t* out, std::size_t size) {
    if (source_.read_at(at_, out, size) != size) return false;
    at_ += size;
    return true;
  }
  bool le(std::size_t width, std::uint64_t& value) {
    std::array<std::uint8_t, 4> raw{};
    if (width > raw.size() || !bytes(raw.data(), width)) return false;
    value = 0;
    // Little-endian, so the last byte goes in first: 34 12 gives 0x12, then 0x1234.
    for (std::size_t i = width; i-- > 0;) value = (value << 8) | raw[i];
    return true;
  }
  bool skip(std::uint64_t size) {
    // Compared by subtraction, as at_ + size could wrap round; the first test keeps the
    // subtraction from going below zero.
    if (size > source_.size() || at_ > source_.size() - size) return false;
    at_ += size;
    return true;
  }
  // A NUL-terminated name, at most `limit` bytes kept; false when no NUL
  // comes within the bound the format allows.
  bool text(std::string& out, std::size_t limit) {
    out.clear();
    // Bytes past the limit are still consumed, so the cursor ends after the NUL; with a limit of 0
    // the name is only skipped.
    for (std::size_t i = 0; i < 257 + limit; ++i) {
      std::uint8_t byte = 0;
      if (!bytes(&byte, 1)) return false;
      if (byte == 0) return true;
      if (out.size() < limit) out.push_back(static_cast<char>(byte));
    }
    return false;
  }
  void seek(std::uint64_t at) { at_ = at; }

private:
  random_source& source_;
  std::uint64_t at_;
};

}  // namespace

cab_scan_result scan_cab_directory(random_source& source, std::uint64_t start) {
  cab_scan_result result;
  std::uint8_t mark[sizeof signature] = {};
  if (start > source.size() || source.read_at(start, mark, sizeof mark) != sizeof mark ||
      std::memcmp(mark, signature, sizeof mark) != 0)
    return result;
  result.cab = true;
  cursor at(source, start + 16);
  std::uint64_t files_at = 0, folders = 0, files = 0, flags = 0;
  if (!at.le(4, files_at) || !at.skip(6) || !at.le(2, folders) || !at.le(2, files) || !at.le(2, flags) || !at.skip(4))
    return result.damaged = true, result;
  std::uint64_t header_reserve = 0, folder_reserve = 0;
  if ((flags & reserve_present) != 0) {
    std::uint64_t data_reserve = 0;
    if (!at.le(2, header_reserve) || !at.le(1, folder_reserve) || !at.le(1, data_reserve) || !at.skip(header_reserve))
      return result.damaged = true, result;
  }
  std::string ignored;
  for (const unsigned link : {previous_cabinet, next_cabinet}) {
    if ((flags & link) == 0) continue;
    if (!at.text(ignored, 0) || !at.text(ignored, 0)) return result.damaged = true, result;  // cabinet, disk
  }
  for (std::uint64_t i = 0; i < folders; ++i) {
    std::uint64_t method = 0;
    if (!at.skip(6) || !at.le(2, method) || !at.skip(folder_reserve)) return result.damaged = true, result;
    // The bits above the method are dropped: 0x1503 is kept as 3.
    result.folder_methods.push_back(static_cast<std::uint16_t>(method & 0x0F));
  }
  // The first check put start within the source, so this cannot wrap; seek itself checks nothing.
  if (files_at > source.size() - start) return result.damaged = true, result;
  at.seek(start + files_at);
  for (std::uint64_t i = 0; i < files; ++i) {
    cab_member member;
    std::uint64_t size = 0, folder = 0;
    // 4 + 4 + 2 bytes are passed by here, so 6 of the entry's 16 remain before the name.
    if (!at.le(4, size) || !at.skip(4) || !at.le(2, folder) || !at.skip(file_entry_size - 10) ||
        !at.text(member.name, cab_name_max))
      return result.damaged = true, result;
    member.size = size;
    member.folder = static_cast<std::uint16_t>(folder);
    if (member.folder >= continued_first) result.spanned = true;
    else if (member.folder >= folders) result.damaged = true;
    result.members.push_back(std::move(member));
  }
  return result;
}

}  // namespace krondell
