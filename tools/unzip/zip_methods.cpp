#include "zip_methods.h"

#include <zlib.h>

#include <array>

#include "legacy_zip.h"

namespace krondell {
namespace {

// Passes bytes on while keeping their CRC-32 and count.
class checked_output : public byte_output {
public:
  explicit checked_output(byte_output& out) : out_(out) {}
  bool write(const std::uint8_t* data, std::size_t size) override {
    crc_ = crc32_z(crc_, data, size);
    written_ += size;
    return out_.write(data, size);
  }
  std::uint32_t crc() const { return static_cast<std::uint32_t>(crc_); }
  std::uint64_t written() const { return written_; }

private:
  byte_output& out_;
  uLong crc_ = crc32_z(0, nullptr, 0);
  std::uint64_t written_ = 0;
};

decode_status copy_stored(byte_input& in, std::uint64_t size, checked_output& out) {
  std::array<std::uint8_t, 65536> buffer{};
  while (out.written() < size) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - out.written()));
    const std::size_t got = in.read(buffer.data(), want);
    if (got == 0) return decode_status::truncated;
    if (!out.write(buffer.data(), got)) return decode_status::stopped;
  }
  return decode_status::ok;
}

// The compressed bytes may all be read while zlib still holds decoded
// output (a long run ending just past a 64 KiB multiple), so the end of the
// input only means truncation once inflate can make no more progress.
decode_status inflate_raw(byte_input& in, std::uint64_t size, checked_output& out) {
  z_stream stream{};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return decode_status::corrupt;
  std::array<std::uint8_t, 65536> input{};
  std::array<std::uint8_t, 65536> output{};
  decode_status status = decode_status::ok;
  bool input_ended = false;
  int result = Z_OK;
  while (result != Z_STREAM_END) {
    if (stream.avail_in == 0 && !input_ended) {
      stream.avail_in = static_cast<uInt>(in.read(input.data(), input.size()));
      stream.next_in = input.data();
      input_ended = stream.avail_in == 0;
    }
    stream.next_out = output.data();
    stream.avail_out = static_cast<uInt>(output.size());
    result = inflate(&stream, Z_NO_FLUSH);
    if (result == Z_BUF_ERROR) {
      status = decode_status::truncated;  // no input left and nothing pending
      break;
    }
    if (result != Z_OK && result != Z_STREAM_END) {
      status = decode_status::corrupt;
      break;
    }
    const std::size_t produced = output.size() - stream.avail_out;
    if (out.written() + produced > size) {
      status = decode_status::corrupt;  // more than the entry declares
      break;
    }
    if (produced > 0 && !out.write(output.data(), produced)) {
      status = decode_status::stopped;
      break;
    }
    if (input_ended && produced == 0 && result != Z_STREAM_END) {
      status = decode_status::truncated;
      break;
    }
  }
  inflateEnd(&stream);
  return status;
}

}  // namespace

bool decoded_here(int method) { return method == 0 || method == 8 || is_legacy_method(method); }

decode_status decode_zip_entry(const zip_entry_info& entry, byte_input& in, byte_output& out) {
  if (entry.encrypted()) return decode_status::unsupported;
  if (is_legacy_method(entry.method))
    return decode_legacy_entry(entry.method, entry.flags, entry.crc32, entry.uncompressed_size, in, out);
  checked_output checked(out);
  decode_status status = decode_status::unsupported;
  if (entry.method == 0) status = copy_stored(in, entry.uncompressed_size, checked);
  if (entry.method == 8) status = inflate_raw(in, entry.uncompressed_size, checked);
  if (status != decode_status::ok) return status;
  if (checked.written() != entry.uncompressed_size) return decode_status::corrupt;
  return checked.crc() == entry.crc32 ? decode_status::ok : decode_status::bad_crc;
}

std::string zip_method_name(int method) {
  switch (method) {
    case 0: return "stored";
    case 1: return "shrunk";
    case 2: case 3: case 4: case 5: return "reduced (factor " + std::to_string(method - 1) + ")";
    case 6: return "imploded";
    case 8: return "deflated";
    case 9: return "deflate64";
    case 12: return "bzip2";
    case 14: return "lzma";
    case 93: return "zstd";
    case 95: return "xz";
    case 98: return "ppmd";
    default: return "method " + std::to_string(method);
  }
}

}  // namespace krondell
