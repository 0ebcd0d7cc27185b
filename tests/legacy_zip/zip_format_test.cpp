// The ZIP64 extra: values taken in the format's order, only for the fields
// a header marks, and refused when missing or given twice.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "zip_format.h"

namespace krondell::test {
namespace {

using namespace zip_format;

void put(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// An extra block of the tag holding the 8-byte values.
std::vector<std::uint8_t> block(std::uint16_t tag, const std::vector<std::uint64_t>& values) {
  std::vector<std::uint8_t> out;
  put(out, tag, 2);
  put(out, 8 * values.size(), 2);
  for (const std::uint64_t value : values) put(out, value, 8);
  return out;
}

std::vector<std::uint8_t> joined(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The block with a 4-byte disk number after its values, as the format puts it last.
std::vector<std::uint8_t> with_disk_number(std::vector<std::uint8_t> zip64) {
  zip64[2] = static_cast<std::uint8_t>(zip64[2] + 4);
  put(zip64, 0, 4);
  return zip64;
}

TEST(ZipFormat, Zip64ExtraFillsTheMarkedFieldsInOrder) {
  constexpr std::uint64_t m = zip64_mark32;
  const std::vector<std::uint8_t> unix_time = {0x55, 0x54, 0x05, 0x00, 0x03, 0x01, 0x02, 0x03, 0x04};
  struct row {
    const char* label;
    zip64_fields stated;
    std::vector<std::uint8_t> extra;
    zip64_extra_status status;
    zip64_fields want;
  };
  const row rows[] = {
      {"nothing marked, no extra", {1, 2, 3}, {}, zip64_extra_status::none, {1, 2, 3}},
      {"nothing marked, extra ignored", {1, 2, 3}, block(1, {9}), zip64_extra_status::applied, {1, 2, 3}},
      {"all three", {m, m, m}, block(1, {10, 20, 30}), zip64_extra_status::applied, {10, 20, 30}},
      {"uncompressed only", {m, 2, 3}, block(1, {1ull << 40}), zip64_extra_status::applied, {1ull << 40, 2, 3}},
      {"compressed only takes the first value", {1, m, 3}, block(1, {20}), zip64_extra_status::applied, {1, 20, 3}},
      {"offset only takes the first value", {1, 2, m}, block(1, {30}), zip64_extra_status::applied, {1, 2, 30}},
      {"sizes, then a disk number left unread", {m, m, 3}, with_disk_number(block(1, {10, 20})),
       zip64_extra_status::applied, {10, 20, 3}},
      {"after another block", {m, 2, 3}, joined(unix_time, block(1, {10})), zip64_extra_status::applied, {10, 2, 3}},
      {"too short for the offset", {m, m, m}, block(1, {10, 20}), zip64_extra_status::missing, {10, 20, m}},
      {"no ZIP64 extra", {m, 2, 3}, unix_time, zip64_extra_status::missing, {m, 2, 3}},
      {"block running past the area", {m, 2, 3}, {0x01, 0x00, 0x10, 0x00, 1, 2}, zip64_extra_status::missing, {m, 2, 3}},
      {"two ZIP64 extras", {m, 2, 3}, joined(block(1, {10}), block(1, {11})), zip64_extra_status::duplicated,
       {m, 2, 3}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.label);
    zip64_fields fields = r.stated;
    EXPECT_EQ(apply_zip64_extra(r.extra, fields), r.status);
    EXPECT_EQ(fields.uncompressed, r.want.uncompressed);
    EXPECT_EQ(fields.compressed, r.want.compressed);
    EXPECT_EQ(fields.local_offset, r.want.local_offset);
  }
}

}  // namespace
}  // namespace krondell::test
