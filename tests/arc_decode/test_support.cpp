#include "test_support.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <iterator>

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

archive_result read_archive(const bytes& archive, std::size_t chunk) {
  memory_input in(archive, chunk);
  arc_reader reader(in);
  archive_result result;
  arc_entry entry{};
  for (;;) {
    result.final_status = reader.next(entry);
    if (result.final_status != arc_header_status::entry) break;
    memory_output out;
    member_result member;
    member.name = entry.name;
    member.method = entry.method;
    member.status = reader.extract(entry, out);
    member.content = std::move(out.data);
    result.members.push_back(std::move(member));
  }
  result.damaged = reader.damaged();
  return result;
}

bytes load_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

namespace {

constexpr std::array<std::uint32_t, 64> sha_k = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

void sha_block(std::array<std::uint32_t, 8>& h, const std::uint8_t* p) {
  std::uint32_t w[64];
  for (int i = 0; i < 16; ++i) {
    w[i] = static_cast<std::uint32_t>(p[i * 4]) << 24 | static_cast<std::uint32_t>(p[i * 4 + 1]) << 16 |
           static_cast<std::uint32_t>(p[i * 4 + 2]) << 8 | p[i * 4 + 3];
  }
  for (int i = 16; i < 64; ++i) {
    const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
  for (int i = 0; i < 64; ++i) {
    const std::uint32_t t1 = k + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + sha_k[i] + w[i];
    const std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    k = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  h[0] += a; h[1] += b; h[2] += c; h[3] += d; h[4] += e; h[5] += f; h[6] += g; h[7] += k;
}

}  // namespace

std::string sha256_hex(const bytes& data) {
  std::array<std::uint32_t, 8> h = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                    0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  bytes padded = data;
  padded.push_back(0x80);
  while (padded.size() % 64 != 56) padded.push_back(0);
  const std::uint64_t bits = static_cast<std::uint64_t>(data.size()) * 8;
  for (int i = 7; i >= 0; --i) padded.push_back(static_cast<std::uint8_t>(bits >> (i * 8)));
  for (std::size_t i = 0; i < padded.size(); i += 64) sha_block(h, padded.data() + i);
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (std::uint32_t v : h) {
    for (int i = 7; i >= 0; --i) hex.push_back(digits[(v >> (i * 4)) & 0xF]);
  }
  return hex;
}

namespace {

void put16(bytes& out, unsigned v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(bytes& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

}  // namespace

archive_builder& archive_builder::add(int method, const std::string& name, const bytes& data,
                                      const bytes& content, std::uint32_t original_size) {
  out_.push_back(0x1A);
  out_.push_back(static_cast<std::uint8_t>(method));
  for (std::size_t i = 0; i < 13; ++i) {
    out_.push_back(i < name.size() ? static_cast<std::uint8_t>(name[i]) : 0);
  }
  put32(out_, static_cast<std::uint32_t>(data.size()));
  put16(out_, 0x5A21);  // some date
  put16(out_, 0x6000);  // some time
  put16(out_, arc_crc16(0, content.data(), content.size()));
  if (method != 1) put32(out_, original_size);
  out_.insert(out_.end(), data.begin(), data.end());
  return *this;
}

archive_builder& archive_builder::add(int method, const std::string& name, const bytes& data,
                                      const bytes& content) {
  return add(method, name, data, content, static_cast<std::uint32_t>(content.size()));
}

archive_builder& archive_builder::raw(const bytes& data) {
  out_.insert(out_.end(), data.begin(), data.end());
  return *this;
}

archive_builder& archive_builder::end() {
  out_.push_back(0x1A);
  out_.push_back(0);
  return *this;
}

bytes pack_codes(const std::vector<unsigned>& codes, unsigned width) {
  bytes out;
  std::uint32_t acc = 0;
  unsigned held = 0;
  for (unsigned code : codes) {
    acc |= code << held;
    held += width;
    while (held >= 8) {
      out.push_back(static_cast<std::uint8_t>(acc));
      acc >>= 8;
      held -= 8;
    }
  }
  if (held != 0) out.push_back(static_cast<std::uint8_t>(acc));
  return out;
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

const char* to_string(arc_header_status status) {
  switch (status) {
    case arc_header_status::entry: return "entry";
    case arc_header_status::end: return "end";
    case arc_header_status::not_arc: return "not_arc";
    case arc_header_status::corrupt: return "corrupt";
    case arc_header_status::truncated: return "truncated";
  }
  return "?";
}

}  // namespace krondell::test
