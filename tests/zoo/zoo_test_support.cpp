#include "zoo_test_support.h"

#include <cstring>
#include <unordered_map>

#include "arc_reader.h"
#include "support/memory_streams.h"

namespace krondell::test {

namespace {

constexpr std::uint32_t tag = 0xFDC4A7DCU;
constexpr std::size_t archive_header_size = 42;
constexpr std::size_t old_archive_header_size = 34;
constexpr std::size_t type1_entry_size = 51;
constexpr char leader[] = "@)#(";  // and its NUL

void append16(bytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void append32(bytes& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void append_text(bytes& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}

void append_archive_header(bytes& out, bool old_layout) {
  std::string text = "ZOO 2.10 Archive.\x1a";
  text.resize(20, '\0');
  append_text(out, text);
  append32(out, tag);
  const auto start = static_cast<std::uint32_t>(old_layout ? old_archive_header_size : archive_header_size);
  append32(out, start);
  append32(out, 0U - start);
  out.push_back(2);
  out.push_back(0);
  if (old_layout) return;
  out.push_back(1);  // header type
  append32(out, 0);  // archive comment
  append16(out, 0);
  out.push_back(3);  // version flags
}

bytes variable_part(const zoo_member& member) {
  bytes part;
  part.push_back(static_cast<std::uint8_t>(member.long_name.size()));
  part.push_back(static_cast<std::uint8_t>(member.folder.size()));
  append_text(part, member.long_name);
  append_text(part, member.folder);
  append16(part, 0);                   // system
  part.insert(part.end(), {0, 0, 0});  // attributes
  part.push_back(member.version != 0 ? 0x40 : 0);
  append16(part, member.version);
  return part;
}

// Writes the entry with its next and data offsets left at zero.
void append_entry(bytes& out, const zoo_member& member, const bytes& stored) {
  append32(out, tag);
  out.push_back(static_cast<std::uint8_t>(member.type));
  out.push_back(static_cast<std::uint8_t>(member.method));
  append32(out, 0);
  append32(out, 0);
  append16(out, 0x5821);  // date
  append16(out, 0x6000);  // time
  append16(out, arc_crc16(0, member.data.data(), member.data.size()));
  append32(out, static_cast<std::uint32_t>(member.data.size()));
  append32(out, static_cast<std::uint32_t>(stored.size()));
  out.push_back(member.method == 2 ? 2 : 1);
  out.push_back(member.method == 2 ? 1 : 0);
  out.push_back(member.deleted ? 1 : 0);
  out.push_back(0);
  append32(out, 0);  // comment
  append16(out, 0);
  std::string name = member.short_name;
  name.resize(13, '\0');
  append_text(out, name);
  if (member.type != 2) return;
  const bytes part = variable_part(member);
  append16(out, static_cast<std::uint16_t>(part.size()));
  out.push_back(0x7F);
  append16(out, 0);
  out.insert(out.end(), part.begin(), part.end());
}

void append_end_entry(bytes& out) {
  append32(out, tag);
  out.push_back(2);
  out.resize(out.size() + zoo_field::variable_part - 5, 0);
}

std::uint16_t get16(const bytes& archive, std::size_t at) {
  return static_cast<std::uint16_t>(archive[at] | archive[at + 1] << 8);
}

}  // namespace

zoo_writer& zoo_writer::add(zoo_member member) {
  members_.push_back(std::move(member));
  return *this;
}

bytes zoo_writer::build() {
  bytes out;
  entries_.clear();
  data_.clear();
  append_archive_header(out, old_header_);
  for (const auto& member : members_) {
    const bytes stored = member.use_packed ? member.packed : member.method == 1 ? lzd_encode(member.data) : member.data;
    const std::size_t entry = out.size();
    append_entry(out, member, stored);
    out.insert(out.end(), leader, leader + sizeof leader);
    const std::size_t data = out.size();
    out.insert(out.end(), stored.begin(), stored.end());
    put32(out, entry + zoo_field::next, static_cast<std::uint32_t>(out.size()));
    put32(out, entry + zoo_field::data, static_cast<std::uint32_t>(data));
    if (member.type == 2) reseal_entry(out, entry);
    entries_.push_back(entry);
    data_.push_back(data);
  }
  end_entry_ = out.size();
  append_end_entry(out);
  reseal_entry(out, end_entry_);
  return out;
}

void put16(bytes& archive, std::size_t at, std::uint16_t value) {
  archive.at(at) = static_cast<std::uint8_t>(value);
  archive.at(at + 1) = static_cast<std::uint8_t>(value >> 8);
}

void put32(bytes& archive, std::size_t at, std::uint32_t value) {
  put16(archive, at, static_cast<std::uint16_t>(value));
  put16(archive, at + 2, static_cast<std::uint16_t>(value >> 16));
}

void reseal_entry(bytes& archive, std::size_t entry) {
  const std::size_t size = zoo_field::variable_part + get16(archive, entry + zoo_field::variable_size);
  bytes copy(archive.begin() + static_cast<std::ptrdiff_t>(entry),
             archive.begin() + static_cast<std::ptrdiff_t>(std::min(entry + size, archive.size())));
  copy[zoo_field::entry_crc] = copy[zoo_field::entry_crc + 1] = 0;
  put16(archive, entry + zoo_field::entry_crc, arc_crc16(0, copy.data(), copy.size()));
}

// ------------------------------------------------------------ LZD encoder

namespace {

class lzd_bits {
public:
  void put(unsigned code) {
    bits_ |= static_cast<std::uint64_t>(code) << count_;
    count_ += width_;
    while (count_ >= 8) {
      out_.push_back(static_cast<std::uint8_t>(bits_));
      bits_ >>= 8;
      count_ -= 8;
    }
  }
  bytes finish() {
    if (count_ != 0) out_.push_back(static_cast<std::uint8_t>(bits_));
    return out_;
  }
  unsigned width_ = 9;

private:
  bytes out_;
  std::uint64_t bits_ = 0;
  unsigned count_ = 0;
};

constexpr unsigned clear_code = 256;
constexpr unsigned end_code = 257;
constexpr unsigned first_free = 258;
constexpr unsigned table_size = 8192;

// The code widths follow the decoder's table, which is one entry behind the
// encoder's: it adds a string only when it reads the code after it.
class lzd_encoder {
public:
  bytes run(const bytes& data) {
    emit(clear_code);
    if (!data.empty()) {
      unsigned current = data[0];
      for (std::size_t i = 1; i < data.size(); ++i) {
        const std::uint32_t key = current << 8 | data[i];
        const auto found = strings_.find(key);
        if (found != strings_.end()) {
          current = found->second;
          continue;
        }
        emit(current);
        if (free_ < table_size) {
          strings_[key] = free_++;
        } else {
          emit(clear_code);
        }
        current = data[i];
      }
      emit(current);
    }
    emit(end_code);
    return bits_.finish();
  }

private:
  void emit(unsigned code) {
    bits_.put(code);
    if (code == clear_code) {
      bits_.width_ = 9;
      decoder_free_ = first_free;
      max_code_ = 512;
      strings_.clear();
      free_ = first_free;
      after_clear_ = true;
      return;
    }
    if (code == end_code) return;
    if (after_clear_) {
      after_clear_ = false;
      return;
    }
    if (decoder_free_ < table_size) ++decoder_free_;
    if (decoder_free_ >= max_code_ && bits_.width_ < 13) {
      ++bits_.width_;
      max_code_ <<= 1;
    }
  }

  lzd_bits bits_;
  std::unordered_map<std::uint32_t, unsigned> strings_;
  unsigned free_ = first_free;
  unsigned decoder_free_ = first_free;
  unsigned max_code_ = 512;
  bool after_clear_ = true;
};

}  // namespace

bytes lzd_encode(const bytes& data) {
  return lzd_encoder().run(data);
}

// ------------------------------------------------------------ reading

zoo_result read_zoo(const bytes& archive, std::size_t chunk, std::size_t output_limit) {
  memory_input in(archive, chunk);
  zoo_reader reader(in);
  zoo_result result;
  zoo_entry entry{};
  for (;;) {
    const zoo_header_status status = reader.next(entry);
    if (status != zoo_header_status::entry) {
      result.final_status = status;
      return result;
    }
    memory_output out(output_limit);
    zoo_member_result member;
    member.status = reader.extract(entry, out);
    member.entry = entry;
    member.name = zoo_stored_name(entry);
    member.content = std::move(out.data);
    result.members.push_back(std::move(member));
  }
}

bool reads_clean(const zoo_result& result) {
  if (result.final_status != zoo_header_status::end) return false;
  for (const auto& member : result.members) {
    if (member.status != decode_status::ok) return false;
  }
  return true;
}

std::string to_string(zoo_header_status status) {
  switch (status) {
    case zoo_header_status::entry: return "entry";
    case zoo_header_status::end: return "end";
    case zoo_header_status::not_zoo: return "not_zoo";
    case zoo_header_status::corrupt: return "corrupt";
    case zoo_header_status::truncated: return "truncated";
  }
  return "?";
}

}  // namespace krondell::test
