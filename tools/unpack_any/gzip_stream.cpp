#include "gzip_stream.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <vector>

namespace krondell {
namespace {

constexpr std::size_t chunk_size = 64 * 1024;
constexpr int gzip_window = 15 + 16;  // zlib's gzip wrapper, trailer checked

class inflater {
public:
  inflater() { ready_ = inflateInit2(&stream_, gzip_window) == Z_OK; }
  ~inflater() {
    if (ready_) inflateEnd(&stream_);
  }
  inflater(const inflater&) = delete;
  inflater& operator=(const inflater&) = delete;
  bool ready() const { return ready_; }
  z_stream& stream() { return stream_; }

private:
  z_stream stream_{};
  bool ready_ = false;
};

bool only_zeros(const std::uint8_t* data, std::size_t size) {
  return std::all_of(data, data + size, [](std::uint8_t byte) { return byte == 0; });
}

}  // namespace

bool decode_gzip(std::FILE* file, std::uint64_t offset, byte_output& out, std::string& failure) {
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<long>::max()) ||
      std::fseek(file, static_cast<long>(offset), SEEK_SET) != 0) {
    failure = "cannot read the archive";
    return false;
  }
  inflater zlib;
  if (!zlib.ready()) {
    failure = "out of memory";
    return false;
  }
  z_stream& z = zlib.stream();
  std::vector<std::uint8_t> input(chunk_size), output(chunk_size);
  bool in_member = true;   // inside a member, or the first one not begun
  bool after_end = false;  // past a member's end: only a new member or zeros may follow
  for (;;) {
    if (z.avail_in == 0) {
      const std::size_t got = std::fread(input.data(), 1, input.size(), file);
      if (got == 0) break;
      z.next_in = input.data();
      z.avail_in = static_cast<uInt>(got);
    }
    if (after_end) {
      if (z.next_in[0] != 0x1f) {
        if (!only_zeros(z.next_in, z.avail_in)) {
          failure = "damaged data: bytes after the compressed stream";
          return false;
        }
        z.avail_in = 0;
        continue;
      }
      inflateReset(&z);
      after_end = false;
      in_member = true;
    }
    z.next_out = output.data();
    z.avail_out = static_cast<uInt>(output.size());
    const int status = inflate(&z, Z_NO_FLUSH);
    const std::size_t produced = output.size() - z.avail_out;
    if (produced != 0 && !out.write(output.data(), produced)) {
      failure = "write refused";
      return false;
    }
    if (status == Z_STREAM_END) {
      in_member = false;
      after_end = true;
    } else if (status != Z_OK && status != Z_BUF_ERROR) {
      failure = std::string("damaged data: ") + (z.msg != nullptr ? z.msg : "inflate failed");
      return false;
    }
  }
  if (std::ferror(file) != 0 || in_member) {
    failure = "truncated data";
    return false;
  }
  return true;
}

}  // namespace krondell
