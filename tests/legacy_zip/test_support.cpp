#include "test_support.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>

namespace krondell::test {

std::size_t memory_input::read(std::uint8_t* buffer, std::size_t size) {
  const std::size_t n = std::min(size, data_.size() - pos_);
  if (n != 0) std::memcpy(buffer, data_.data() + pos_, n);
  pos_ += n;
  return n;
}

bool memory_output::write(const std::uint8_t* d, std::size_t size) {
  if (size > limit_ - data.size()) return false;
  data.insert(data.end(), d, d + size);
  return true;
}

namespace {

constexpr std::array<std::uint32_t, 64> k{
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
    0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
    0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
    0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
    0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
    0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
    0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
    0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
    0xc67178f2};

std::uint32_t rotr(std::uint32_t x, unsigned n) { return (x >> n) | (x << (32 - n)); }

void sha256_block(std::array<std::uint32_t, 8>& h, const std::uint8_t* p) {
  std::array<std::uint32_t, 64> w{};
  for (std::size_t i = 0; i < 16; ++i) {
    w[i] = (std::uint32_t{p[4 * i]} << 24) | (std::uint32_t{p[4 * i + 1]} << 16) |
           (std::uint32_t{p[4 * i + 2]} << 8) | std::uint32_t{p[4 * i + 3]};
  }
  for (std::size_t i = 16; i < 64; ++i) {
    const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  std::array<std::uint32_t, 8> v = h;
  for (std::size_t i = 0; i < 64; ++i) {
    const std::uint32_t s1 = rotr(v[4], 6) ^ rotr(v[4], 11) ^ rotr(v[4], 25);
    const std::uint32_t ch = (v[4] & v[5]) ^ (~v[4] & v[6]);
    const std::uint32_t t1 = v[7] + s1 + ch + k[i] + w[i];
    const std::uint32_t s0 = rotr(v[0], 2) ^ rotr(v[0], 13) ^ rotr(v[0], 22);
    const std::uint32_t maj = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
    const std::uint32_t t2 = s0 + maj;
    v = {t1 + t2, v[0], v[1], v[2], v[3] + t1, v[4], v[5], v[6]};
  }
  for (std::size_t i = 0; i < 8; ++i) h[i] += v[i];
}

}  // namespace

std::string sha256_hex(const bytes& data) {
  std::array<std::uint32_t, 8> h{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  bytes msg = data;
  const std::uint64_t bit_len = static_cast<std::uint64_t>(data.size()) * 8;
  msg.push_back(0x80);
  while (msg.size() % 64 != 56) msg.push_back(0);
  for (int i = 7; i >= 0; --i) msg.push_back(static_cast<std::uint8_t>(bit_len >> (8 * i)));
  for (std::size_t off = 0; off < msg.size(); off += 64) sha256_block(h, msg.data() + off);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (std::uint32_t word : h) {
    for (int i = 7; i >= 0; --i) out.push_back(hex[(word >> (4 * i)) & 0xf]);
  }
  return out;
}

std::optional<bytes> load_file(const std::string& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!f) return std::nullopt;
  bytes data;
  std::array<std::uint8_t, 65536> chunk{};
  std::size_t n = 0;
  while ((n = std::fread(chunk.data(), 1, chunk.size(), f.get())) > 0) {
    data.insert(data.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
  }
  return data;
}

std::string shared_fixture(const std::string& relative) {
  const std::string path = std::string(KRONDELL_SHARED_FIXTURES) + "/" + relative;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return "";
  std::fclose(f);
  return path;
}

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
