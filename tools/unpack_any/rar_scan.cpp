#include "rar_scan.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace krondell {
namespace {

constexpr std::uint8_t rar4_signature[] = {'R', 'a', 'r', '!', 0x1a, 0x07, 0x00};
constexpr std::uint8_t rar5_signature[] = {'R', 'a', 'r', '!', 0x1a, 0x07, 0x01, 0x00};

// A header's bytes, read whole, with bounds-checked little-endian fields.
class header_bytes {
public:
  bool load(random_source& source, std::uint64_t offset, std::size_t size) {
    bytes_.resize(size);
    return source.read_at(offset, bytes_.data(), size) == size;
  }
  std::size_t size() const { return bytes_.size(); }
  std::optional<std::uint64_t> le(std::size_t at, std::size_t width) const {
    if (at > bytes_.size() || bytes_.size() - at < width) return std::nullopt;
    std::uint64_t value = 0;
    for (std::size_t i = width; i-- > 0;) value = (value << 8) | bytes_[at + i];
    return value;
  }
  // RAR 5's variable-length number: 7 bits a byte, low first, at most 10 bytes.
  std::optional<std::uint64_t> vint(std::size_t& at) const {
    std::uint64_t value = 0;
    for (unsigned shift = 0; shift < 70 && at < bytes_.size(); shift += 7) {
      const std::uint8_t byte = bytes_[at++];
      if (shift < 64) value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
      if ((byte & 0x80) == 0) return value;
    }
    return std::nullopt;
  }
  std::string text(std::size_t at, std::uint64_t length) const {
    if (at > bytes_.size()) return {};
    const std::size_t available = bytes_.size() - at;
    const std::size_t kept = static_cast<std::size_t>(std::min<std::uint64_t>({length, available, rar_name_max}));
    return std::string(reinterpret_cast<const char*>(bytes_.data() + at), kept);
  }

private:
  std::vector<std::uint8_t> bytes_;
};

// The next header's offset, or nothing when it would lie past the file
// (or wrap around).
std::optional<std::uint64_t> advance(std::uint64_t at, std::uint64_t header, std::uint64_t data, std::uint64_t end) {
  if (header > end - at) return std::nullopt;
  at += header;
  if (data > end - at) return std::nullopt;
  return at + data;
}

bool add_member(rar_scan_result& result, rar_member member) {
  if (result.members.size() >= rar_members_max) {
    result.members_cut = true;
    return false;
  }
  result.members.push_back(std::move(member));
  return true;
}

// RAR 1.5 to 4.x: blocks of CRC16, type, flags16, size16 [, add_size32].
namespace rar4 {

constexpr std::uint8_t main_block = 0x73, file_block = 0x74, end_block = 0x7b;
constexpr unsigned long_block = 0x8000, main_password = 0x0080, file_password = 0x0004;
constexpr unsigned file_large = 0x0100, file_directory_mask = 0x00e0;
constexpr std::size_t base_size = 7, file_name_at = 32;

void scan(random_source& source, std::uint64_t at, rar_scan_result& result) {
  const std::uint64_t end = source.size();
  while (at < end) {
    header_bytes head;
    if (!head.load(source, at, base_size)) return void(result.damaged = true);
    const auto type = *head.le(2, 1);
    const auto flags = *head.le(3, 2);
    const auto size = *head.le(5, 2);
    if (size < base_size || !head.load(source, at, static_cast<std::size_t>(size))) return void(result.damaged = true);
    std::uint64_t data = 0;
    // A file block's packed size sits where other long blocks keep theirs.
    if ((flags & long_block) != 0 || type == file_block) {
      const auto add = head.le(base_size, 4);
      if (!add) return void(result.damaged = true);
      data = *add;
    }
    if (type == main_block && (flags & main_password) != 0) return void(result.headers_encrypted = true);
    if (type == end_block) return;
    if (type == file_block) {
      const bool large = (flags & file_large) != 0;
      const auto name_size = head.le(26, 2);
      const auto high_pack = large ? head.le(32, 4) : std::optional<std::uint64_t>(0);
      const auto low_size = head.le(11, 4);
      const auto high_size = large ? head.le(36, 4) : std::optional<std::uint64_t>(0);
      if (!name_size || !high_pack || !low_size || !high_size) return void(result.damaged = true);
      data |= *high_pack << 32;
      rar_member member;
      member.name = head.text(file_name_at + (large ? 8 : 0), *name_size);
      member.encrypted = (flags & file_password) != 0;
      member.directory = (flags & file_directory_mask) == file_directory_mask;
      member.size = *low_size | (*high_size << 32);
      member.size_known = true;
      if (!add_member(result, std::move(member))) return;
    }
    const auto next = advance(at, size, data, end);
    if (!next) return void(result.damaged = true);
    at = *next;
  }
}

}  // namespace rar4

// RAR 5: CRC32, vint header size, then the header: type, flags [, extra
// area size] [, data size], the type's fields, the extra area at its end.
namespace rar5 {

constexpr std::uint64_t file_header = 2, encryption_header = 4, end_header = 5;
constexpr std::uint64_t has_extra = 0x01, has_data = 0x02;
constexpr std::uint64_t file_is_directory = 0x01, file_has_time = 0x02, file_has_crc = 0x04;
constexpr std::uint64_t file_size_unknown = 0x08;
constexpr std::uint64_t encryption_record = 0x01, redirection_record = 0x05, redirection_file_copy = 5;
constexpr std::uint64_t header_max = 2 * 1024 * 1024;  // the format's own bound
constexpr std::size_t size_field_max = 4 + 10;

// What the extra area says: whether it holds a file encryption record,
// and the member a file copy record names. Nothing when it is malformed.
struct extra_records {
  bool encrypted = false;
  std::string copy_of;
};

std::optional<extra_records> records_in(const header_bytes& head, std::size_t at, std::size_t end) {
  extra_records found;
  while (at < end) {
    const auto record_size = head.vint(at);
    if (!record_size || *record_size == 0 || *record_size > end - at) return std::nullopt;
    const std::size_t record_end = at + static_cast<std::size_t>(*record_size);
    const auto type = head.vint(at);
    if (!type || at > record_end) return std::nullopt;
    if (*type == encryption_record) found.encrypted = true;
    if (*type == redirection_record) {
      const auto redirection = head.vint(at);
      const bool fields = redirection && head.vint(at);  // flags
      const auto name_length = fields ? head.vint(at) : std::nullopt;
      if (!name_length || at > record_end || *name_length > record_end - at) return std::nullopt;
      if (*redirection == redirection_file_copy) {
        found.copy_of = head.text(at, *name_length);
        if (found.copy_of.empty()) return std::nullopt;
      }
    }
    at = record_end;
  }
  return found;
}

std::optional<rar_member> file_member(const header_bytes& head, std::size_t at, std::uint64_t extra) {
  const auto file_flags = head.vint(at);
  const auto size = file_flags ? head.vint(at) : std::nullopt;
  if (!file_flags || !size || !head.vint(at)) return std::nullopt;  // attributes
  if ((*file_flags & file_has_time) != 0) at += 4;
  if ((*file_flags & file_has_crc) != 0) at += 4;
  if (at > head.size() || !head.vint(at) || !head.vint(at)) return std::nullopt;  // compression, host
  const auto name_length = head.vint(at);
  if (!name_length || *name_length > head.size() - std::min(at, head.size())) return std::nullopt;
  rar_member member;
  member.name = head.text(at, *name_length);
  member.directory = (*file_flags & file_is_directory) != 0;
  member.size = *size;
  member.size_known = (*file_flags & file_size_unknown) == 0;
  if (extra > head.size()) return std::nullopt;
  auto records = records_in(head, head.size() - static_cast<std::size_t>(extra), head.size());
  if (!records) return std::nullopt;
  member.encrypted = records->encrypted;
  member.copy_of = std::move(records->copy_of);
  return member;
}

void scan(random_source& source, std::uint64_t at, rar_scan_result& result) {
  const std::uint64_t end = source.size();
  while (at < end) {
    header_bytes size_field;
    std::uint8_t probe[size_field_max] = {};
    const std::size_t got = source.read_at(at, probe, sizeof probe);
    if (got < 5 || !size_field.load(source, at, got)) return void(result.damaged = true);
    std::size_t field_end = 4;
    const auto header_size = size_field.vint(field_end);
    if (!header_size || *header_size == 0 || *header_size > header_max) return void(result.damaged = true);
    header_bytes head;
    if (!head.load(source, at + field_end, static_cast<std::size_t>(*header_size))) return void(result.damaged = true);
    std::size_t field = 0;
    const auto type = head.vint(field);
    const auto flags = head.vint(field);
    if (!type || !flags) return void(result.damaged = true);
    const auto extra = (*flags & has_extra) != 0 ? head.vint(field) : std::optional<std::uint64_t>(0);
    const auto data = (*flags & has_data) != 0 ? head.vint(field) : std::optional<std::uint64_t>(0);
    if (!extra || !data) return void(result.damaged = true);
    if (*type == encryption_header) return void(result.headers_encrypted = true);
    if (*type == end_header) return;
    if (*type == file_header) {
      auto member = file_member(head, field, *extra);
      if (!member) return void(result.damaged = true);
      if (!add_member(result, std::move(*member))) return;
    }
    const auto next = advance(at, field_end + *header_size, *data, end);
    if (!next) return void(result.damaged = true);
    at = *next;
  }
}

}  // namespace rar5

bool starts_with(random_source& source, std::uint64_t at, const std::uint8_t* mark, std::size_t size) {
  std::uint8_t bytes[8] = {};
  return size <= sizeof bytes && source.read_at(at, bytes, size) == size && std::memcmp(bytes, mark, size) == 0;
}

}  // namespace

bool rar_scan_result::any_encrypted() const {
  return headers_encrypted || std::any_of(members.begin(), members.end(), [](const rar_member& m) { return m.encrypted; });
}

rar_scan_result scan_rar_headers(random_source& source, std::uint64_t start) {
  rar_scan_result result;
  if (start > source.size()) return result;
  if (starts_with(source, start, rar5_signature, sizeof rar5_signature)) {
    result.rar = true;
    result.version = 5;
    rar5::scan(source, start + sizeof rar5_signature, result);
  } else if (starts_with(source, start, rar4_signature, sizeof rar4_signature)) {
    result.rar = true;
    result.version = 4;
    rar4::scan(source, start + sizeof rar4_signature, result);
  }
  return result;
}

}  // namespace krondell
