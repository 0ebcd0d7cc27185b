#include "test_support.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace krondell::test {

std::string copied_fixture(const std::string& name) {
  return std::string(KRONDELL_TEST_FIXTURES) + "/zip-legacy/" + name;
}

std::optional<bytes> compressed_bytes(const bytes& archive, const zip_entry_info& entry) {
  memory_random_access_input in(archive.data(), archive.size());
  zip_entry_stream stream;
  if (open_zip_entry(in, entry, stream) != zip_status::ok) return std::nullopt;
  bytes data;
  std::array<std::uint8_t, 4096> chunk{};
  std::size_t n = 0;
  while ((n = stream.read(chunk.data(), chunk.size())) > 0) {
    data.insert(data.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
  }
  if (stream.failed()) return std::nullopt;
  return data;
}

decode_status decode_entry(const bytes& archive, const zip_entry_info& entry, bytes& out) {
  memory_random_access_input in(archive.data(), archive.size());
  zip_entry_stream stream;
  if (open_zip_entry(in, entry, stream) != zip_status::ok) return decode_status::corrupt;
  memory_output sink;
  decode_status st = decode_status::unsupported;
  if (entry.method == 0) {
    std::array<std::uint8_t, 4096> chunk{};
    std::size_t n = 0;
    while ((n = stream.read(chunk.data(), chunk.size())) > 0) sink.write(chunk.data(), n);
    const auto crc = ::crc32(0L, sink.data.data(), static_cast<uInt>(sink.data.size()));
    st = crc == entry.crc32 ? decode_status::ok : decode_status::bad_crc;
  } else {
    st = decode_legacy_entry(entry.method, entry.flags, entry.crc32, entry.uncompressed_size,
                             stream, sink);
  }
  out = std::move(sink.data);
  return st;
}

void bit_writer::put(std::uint32_t value, unsigned n) {
  for (unsigned i = 0; i < n; ++i) {
    acc_ |= ((value >> i) & 1U) << count_;
    if (++count_ == 8) {
      data_.push_back(static_cast<std::uint8_t>(acc_));
      acc_ = 0;
      count_ = 0;
    }
  }
}

void bit_writer::put_code(std::uint32_t code, unsigned n) {
  for (unsigned i = n; i-- > 0;) put((code >> i) & 1U, 1);
}

bytes bit_writer::finish() {
  if (count_ != 0) data_.push_back(static_cast<std::uint8_t>(acc_));
  acc_ = 0;
  count_ = 0;
  return std::move(data_);
}

}  // namespace krondell::test
