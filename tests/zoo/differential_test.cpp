// A second reader: unar (Debian's unar package) unpacks the same archives,
// and the multisets of content hashes must agree. Skips when unar is not
// installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/run_program.h"
#include "support/sha256.h"
#include "support/temp_folder.h"
#include "zoo_test_support.h"

namespace krondell::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* unar_program = "/usr/bin/unar";

std::vector<std::string> our_hashes(const bytes& archive) {
  const zoo_result result = read_zoo(archive);
  EXPECT_TRUE(reads_clean(result)) << to_string(result.final_status);
  std::vector<std::string> hashes;
  for (const auto& member : result.members) hashes.push_back(sha256_hex(member.content));
  std::sort(hashes.begin(), hashes.end());
  return hashes;
}

std::vector<std::string> unar_hashes(const bytes& archive) {
  const temp_folder work("zoo-unar");
  const std::string file = work.path("upload.zoo");
  write_host_file(file, std::string_view(reinterpret_cast<const char*>(archive.data()), archive.size()));
  program_call call;
  call.program = unar_program;
  call.arguments = {"-q", "-f", "-D", "-nr", "-o", work.path("out"), file};
  call.null_input = true;
  call.timeout_seconds = 60;
  call.out = output_to::discard();
  call.err = output_to::capture();
  const program_result ran = run_program(call);
  EXPECT_EQ(ran.shell_status(), 0) << ran.err;
  std::vector<std::string> hashes;
  if (!fs::exists(work.path("out"))) return hashes;
  for (const auto& item : fs::recursive_directory_iterator(work.path("out"))) {
    if (!item.is_regular_file()) continue;
    hashes.push_back(sha256_hex(read_host_bytes(item.path().string()).value_or(bytes{})));
  }
  std::sort(hashes.begin(), hashes.end());
  return hashes;
}

bool have_unar() {
  return fs::exists(unar_program);
}

// The ok samples; ZOO_LZW3.ZOO is left out because unar 1.10.1 crashes on
// its second LZW member (the fixture collection's README says so).
TEST(ZooDifferential, CollectionSamplesAgreeWithUnar) {
  if (!have_unar()) GTEST_SKIP() << "unar is not installed";
  const char* samples[] = {"ZOO_STORE.ZOO",  "ZOO_LZW.ZOO",     "ZOO_LZWBIG.ZOO",  "ZOO_LZW2.ZOO",
                           "ZOO_LH5.ZOO",    "ZOO_TREE.ZOO",    "ZOO_DELETED.ZOO", "ZOO_COMMENT.ZOO",
                           "ur_default.zoo", "ur_high_per.zoo", "ur_store.zoo"};
  for (const char* name : samples) {
    SCOPED_TRACE(name);
    const bytes archive = read_host_bytes(fixture_path(std::string("zoo/") + name).string()).value_or(bytes{});
    ASSERT_FALSE(archive.empty());
    EXPECT_EQ(our_hashes(archive), unar_hashes(archive));
  }
}

// Our own LZD encoder checked against another decoder, so the writer and
// the reader cannot agree on a mistake.
TEST(ZooDifferential, WriterArchivesAgreeWithUnar) {
  if (!have_unar()) GTEST_SKIP() << "unar is not installed";
  std::mt19937 generator(7);
  bytes noise(60000);
  for (auto& b : noise) b = static_cast<std::uint8_t>(generator());
  bytes text;
  for (int i = 0; text.size() < 90000; ++i) {
    const std::string line = "upload " + std::to_string(i % 613) + " checked\r\n";
    text.insert(text.end(), line.begin(), line.end());
  }
  // One LZD member an archive: unar 1.10.1 crashes on the second LZD
  // member of an archive, whatever it holds.
  const bytes contents[] = {noise, text, bytes(70000, 0x90), as_bytes("aaaaaaaaaaaaaaaaaaaaaaa"), {}};
  for (const auto& content : contents) {
    SCOPED_TRACE(content.size());
    zoo_member lzd;
    lzd.short_name = "PACKED.BIN";
    lzd.method = 1;
    lzd.data = content;
    zoo_member stored = lzd;
    stored.short_name = "STORED.BIN";
    stored.method = 0;
    const bytes archive = zoo_writer().add(lzd).add(stored).build();
    EXPECT_EQ(our_hashes(archive), unar_hashes(archive));
  }
}

}  // namespace
}  // namespace krondell::test
