#include "libarchive_entry.h"

#include <archive.h>
#include <archive_entry.h>
#include <lzma.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace krondell {
namespace {

constexpr std::uint32_t max_field32 = 0xfffffffe;  // 0xffffffff would mean ZIP64
constexpr std::uint16_t kept_flags = 0x0006;        // method options (LZMA's end marker)
constexpr char entry_name = 'E';

void put16(std::vector<std::uint8_t>& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xff));
  out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xff));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  put16(out, value & 0xffff);
  put16(out, value >> 16);
}

// The fields shared by the local and the central header, from "version
// needed" to the name length.
void put_common(std::vector<std::uint8_t>& out, const zip_entry_info& entry) {
  put16(out, 63);  // version needed
  put16(out, entry.flags & kept_flags);
  put16(out, entry.method);
  put16(out, 0);  // time
  put16(out, 0x21);  // 1980-01-01
  put32(out, entry.crc32);
  put32(out, static_cast<std::uint32_t>(entry.compressed_size));
  put32(out, static_cast<std::uint32_t>(entry.uncompressed_size));
  put16(out, 1);  // name length
  put16(out, 0);  // extra length
}

std::vector<std::uint8_t> local_header(const zip_entry_info& entry) {
  std::vector<std::uint8_t> out;
  put32(out, 0x04034b50);
  put_common(out, entry);
  out.push_back(entry_name);
  return out;
}

// A central header made by MS-DOS with no attributes: a plain file.
std::vector<std::uint8_t> directory_and_end(const zip_entry_info& entry, std::uint64_t directory_offset) {
  std::vector<std::uint8_t> out;
  put32(out, 0x02014b50);
  put16(out, 20);  // made by MS-DOS
  put_common(out, entry);
  put16(out, 0);  // comment length
  put16(out, 0);  // disk
  put16(out, 0);  // internal attributes
  put32(out, 0);  // external attributes
  put32(out, 0);  // local header offset
  out.push_back(entry_name);
  const auto directory_size = static_cast<std::uint32_t>(out.size());
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, 1);
  put16(out, 1);
  put32(out, directory_size);
  put32(out, static_cast<std::uint32_t>(directory_offset));
  put16(out, 0);  // comment length
  return out;
}

// The one-entry ZIP: a made-up local header, the entry's bytes read from
// the archive, a made-up directory. libarchive reads it through callbacks.
class single_entry_zip {
public:
  single_entry_zip(random_access_input& archive, const zip_entry_info& entry, std::uint64_t data_offset)
      : archive_(archive),
        head_(local_header(entry)),
        data_offset_(data_offset),
        data_size_(entry.compressed_size),
        tail_(directory_and_end(entry, head_.size() + entry.compressed_size)) {}

  std::uint64_t size() const { return head_.size() + data_size_ + tail_.size(); }

  la_ssize_t read(const void** buffer) {
    const std::size_t got = fill(buffer_.data(), buffer_.size());
    if (failed_) return ARCHIVE_FATAL;
    position_ += got;
    *buffer = buffer_.data();
    return static_cast<la_ssize_t>(got);
  }

  la_int64_t seek(la_int64_t offset, int whence) {
    const auto total = static_cast<la_int64_t>(size());
    const la_int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<la_int64_t>(position_) : total;
    const la_int64_t target = base + offset;
    if (target < 0 || target > total) return ARCHIVE_FATAL;
    position_ = static_cast<std::uint64_t>(target);
    return target;
  }

  la_int64_t skip(la_int64_t request) {
    const std::uint64_t left = size() - position_;
    const std::uint64_t step = request <= 0 ? 0 : std::min(static_cast<std::uint64_t>(request), left);
    position_ += step;
    return static_cast<la_int64_t>(step);
  }

private:
  // Up to n bytes from position_, from whichever part it lies in.
  std::size_t fill(std::uint8_t* out, std::size_t n) {
    std::uint64_t at = position_;
    if (at < head_.size()) return copy_from(head_, static_cast<std::size_t>(at), out, n);
    at -= head_.size();
    if (at < data_size_) {
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(n, data_size_ - at));
      if (!archive_.read_at(data_offset_ + at, out, want)) failed_ = true;
      return want;
    }
    at -= data_size_;
    return at < tail_.size() ? copy_from(tail_, static_cast<std::size_t>(at), out, n) : 0;
  }

  static std::size_t copy_from(const std::vector<std::uint8_t>& part, std::size_t at, std::uint8_t* out,
                               std::size_t n) {
    const std::size_t want = std::min(n, part.size() - at);
    std::copy_n(part.begin() + static_cast<std::ptrdiff_t>(at), want, out);
    return want;
  }

  random_access_input& archive_;
  std::vector<std::uint8_t> head_;
  std::uint64_t data_offset_;
  std::uint64_t data_size_;
  std::vector<std::uint8_t> tail_;
  std::uint64_t position_ = 0;
  bool failed_ = false;
  std::array<std::uint8_t, 65536> buffer_{};
};

la_ssize_t read_callback(archive*, void* data, const void** buffer) {
  return static_cast<single_entry_zip*>(data)->read(buffer);
}
la_int64_t seek_callback(archive*, void* data, la_int64_t offset, int whence) {
  return static_cast<single_entry_zip*>(data)->seek(offset, whence);
}
la_int64_t skip_callback(archive*, void* data, la_int64_t request) {
  return static_cast<single_entry_zip*>(data)->skip(request);
}

struct archive_free {
  void operator()(archive* a) const { archive_read_free(a); }
};

decode_status copy_data(archive* reader, std::uint64_t declared, byte_output& out) {
  std::array<std::uint8_t, 65536> buffer{};
  std::uint64_t total = 0;
  for (;;) {
    const la_ssize_t got = archive_read_data(reader, buffer.data(), buffer.size());
    if (got < 0) return decode_status::corrupt;
    if (got == 0) break;
    total += static_cast<std::uint64_t>(got);
    if (total > declared) return decode_status::corrupt;
    if (!out.write(buffer.data(), static_cast<std::size_t>(got))) return decode_status::stopped;
  }
  return total == declared ? decode_status::ok : decode_status::corrupt;
}

constexpr int method_lzma = 14;
constexpr std::uint16_t flag_lzma_end_marker = 0x0002;
constexpr std::size_t lzma_header_size = 9;  // version (2), properties size (2), properties (5)

struct lzma_stream_end {
  void operator()(lzma_stream* stream) const { ::lzma_end(stream); }
};
struct c_free {
  void operator()(void* p) const { std::free(p); }
};

// libarchive fails on an LZMA entry that decodes to nothing, so such an
// entry is checked here: its stream must end, or without an end marker
// stop, before yielding a byte.
decode_status check_empty_lzma(random_access_input& source, const zip_entry_info& entry, std::uint64_t data_offset) {
  std::array<std::uint8_t, 64> data{};
  if (entry.compressed_size < lzma_header_size || entry.compressed_size > data.size()) return decode_status::corrupt;
  const auto size = static_cast<std::size_t>(entry.compressed_size);
  if (!source.read_at(data_offset, data.data(), size)) return decode_status::truncated;
  if (data[2] != 5 || data[3] != 0) return decode_status::corrupt;
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
  if (lzma_properties_decode(&filters[0], nullptr, data.data() + 4, 5) != LZMA_OK) return decode_status::corrupt;
  const std::unique_ptr<void, c_free> options(filters[0].options);
  // Nothing is decoded, so the smallest dictionary does, whatever is declared.
  static_cast<lzma_options_lzma*>(filters[0].options)->dict_size = LZMA_DICT_SIZE_MIN;
  lzma_stream stream = LZMA_STREAM_INIT;
  if (lzma_raw_decoder(&stream, filters) != LZMA_OK) return decode_status::corrupt;
  const std::unique_ptr<lzma_stream, lzma_stream_end> guard(&stream);
  std::array<std::uint8_t, 1> out{};
  stream.next_in = data.data() + lzma_header_size;
  stream.avail_in = size - lzma_header_size;
  stream.next_out = out.data();
  stream.avail_out = out.size();
  const lzma_ret result = lzma_code(&stream, LZMA_RUN);
  if (stream.total_out != 0) return decode_status::corrupt;
  if ((entry.flags & flag_lzma_end_marker) != 0) return result == LZMA_STREAM_END ? decode_status::ok : decode_status::corrupt;
  return result == LZMA_OK && stream.avail_in == 0 ? decode_status::ok : decode_status::corrupt;
}

}  // namespace

bool decoded_by_libarchive(int method) {
  constexpr std::array<int, 5> methods{12, 14, 93, 95, 98};  // bzip2, LZMA, Zstandard, XZ, PPMd
  return std::find(methods.begin(), methods.end(), method) != methods.end();
}

decode_status decode_with_libarchive(random_access_input& source, const zip_entry_info& entry,
                                     std::uint64_t data_offset, byte_output& out) {
  if (!decoded_by_libarchive(entry.method) || entry.compressed_size > max_field32 ||
      entry.uncompressed_size > max_field32)
    return decode_status::unsupported;
  if (entry.method == method_lzma && entry.uncompressed_size == 0) return check_empty_lzma(source, entry, data_offset);
  single_entry_zip view(source, entry, data_offset);
  const std::unique_ptr<archive, archive_free> reader(archive_read_new());
  if (!reader) return decode_status::corrupt;
  archive_read_support_format_zip_seekable(reader.get());
  archive_read_set_read_callback(reader.get(), read_callback);
  archive_read_set_seek_callback(reader.get(), seek_callback);
  archive_read_set_skip_callback(reader.get(), skip_callback);
  archive_read_set_callback_data(reader.get(), &view);
  if (archive_read_open1(reader.get()) != ARCHIVE_OK) return decode_status::corrupt;
  archive_entry* header = nullptr;
  if (archive_read_next_header(reader.get(), &header) < ARCHIVE_WARN) return decode_status::corrupt;
  if (archive_entry_is_encrypted(header)) return decode_status::unsupported;
  return copy_data(reader.get(), entry.uncompressed_size, out);
}

}  // namespace krondell
