// Squeezed (method 4) members whose last byte holds padding bits after the
// stated size: Debian's arc writes such members, and the bits may decode as
// further symbols. They are padding only inside the final byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "test_support.h"

namespace krondell::test {
namespace {

namespace fs = std::filesystem;

bytes squeezed_bits(const bytes& bits) {
  // Tree: bit 0 -> 'A'; bit 1 -> node 1: bit 0 -> 'B', bit 1 -> end code.
  bytes out{2, 0};
  for (const int child : {-('A' + 1), 1, -('B' + 1), -257}) {
    out.push_back(static_cast<std::uint8_t>(child));
    out.push_back(static_cast<std::uint8_t>(child >> 8));
  }
  out.insert(out.end(), bits.begin(), bits.end());
  return out;
}

TEST(ArcSqueezePadding, BitsAfterTheStatedSize) {
  struct row {
    const char* label;
    bytes bits;  // low bit first
    std::size_t size;
    decode_status want;
  };
  const row rows[] = {
      {"final byte's padding decodes as more symbols", {0x00}, 4, decode_status::ok},
      {"padding after the size in the final byte, following bytes", {0x00, 0x00}, 12, decode_status::ok},
      {"symbols past the size in an earlier byte", {0x00, 0x00}, 4, decode_status::corrupt},
      {"end code after a symbol past the size", {0x18}, 2, decode_status::corrupt},
      {"end code right at the size", {0x18}, 3, decode_status::ok},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.label);
    const bytes content(r.size, 'A');
    const bytes archive = arc_builder().add(4, "P.TXT", squeezed_bits(r.bits), content).end().build();
    const archive_result result = read_archive(archive);
    ASSERT_EQ(result.members.size(), 1u);
    EXPECT_STREQ(to_string(result.members[0].status), to_string(r.want));
    if (r.want == decode_status::ok) {
      EXPECT_EQ(result.members[0].content, content);
    }
  }
}

// Runs of one byte with a few others: arc picks squeezing, and its own test
// passes the member.
bytes runs_with_breaks(std::size_t size) {
  bytes data;
  while (data.size() < size) {
    data.insert(data.end(), 250, 'A');
    data.insert(data.end(), 3, 'B');
    data.push_back('C');
  }
  data.resize(size);
  return data;
}

TEST(ArcSqueezePadding, MembersSqueezedByDebianArcUnpack) {
  if (!fs::exists("/usr/bin/arc")) GTEST_SKIP() << "Debian's arc not installed";
  std::string pattern = (fs::temp_directory_path() / "krondell-squeeze-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path work = pattern;
  const struct {
    std::size_t size;
    const char* file;
  } rows[] = {{40000, "R40000.ARC"}, {40001, "R40001.ARC"}, {65536, "R65536.ARC"}};
  for (const auto& [size, file] : rows) {
    SCOPED_TRACE(size);
    const bytes content = runs_with_breaks(size);
    const fs::path input = work / "RUNS.BIN";
    const fs::path archive = work / file;
    std::ofstream(input, std::ios::binary).write(reinterpret_cast<const char*>(content.data()),
                                                  static_cast<std::streamsize>(content.size()));
    std::string command = "cd '";
    command += work.string();
    command += "' && arc aq '";
    command += archive.filename().string();
    command += "' RUNS.BIN >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const archive_result result = read_archive(read_host_bytes(archive.string()).value());
    ASSERT_EQ(result.members.size(), 1u);
    ASSERT_EQ(result.members[0].method, 4) << "arc chose another method";
    EXPECT_STREQ(to_string(result.members[0].status), "ok");
    EXPECT_EQ(result.members[0].content, content);
  }
  fs::remove_all(work);
}

}  // namespace
}  // namespace krondell::test
