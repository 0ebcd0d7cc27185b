#include "support/memory_streams.h"

#include <algorithm>
#include <cstring>

namespace krondell::test {

std::size_t memory_input::read(std::uint8_t* buffer, std::size_t size) {
  const std::size_t n = std::min({size, chunk_, data_.size() - pos_});
  if (n == 0) return 0;
  std::memcpy(buffer, data_.data() + pos_, n);
  pos_ += n;
  return n;
}

bool memory_output::write(const std::uint8_t* bytes_in, std::size_t size) {
  if (size == 0) return true;
  if (size > limit_ - data.size()) {
    data.insert(data.end(), bytes_in, bytes_in + (limit_ - data.size()));
    return false;
  }
  data.insert(data.end(), bytes_in, bytes_in + size);
  return true;
}

const char* to_string(decode_status status) {
  switch (status) {
    case decode_status::ok: return "ok";
    case decode_status::corrupt: return "corrupt";
    case decode_status::truncated: return "truncated";
    case decode_status::bad_crc: return "bad_crc";
    case decode_status::unsupported: return "unsupported";
    case decode_status::stopped: return "stopped";
  }
  return "?";
}

}  // namespace krondell::test
