// UNPACK.EXE on GNU sparse tar members made here header by header: the
// holes read as zeros wherever the data ends, as GNU tar and bsdtar read
// them, and a member whose holes alone pass the unpack limit leaves its
// stored data and evidence instead of nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/host_files.h"
#include "support/run_program.h"
#include "support/sha256.h"
#include "support/temp_folder.h"
#include "support/unpack_result.h"

namespace krondell::test {
namespace {

namespace fs = std::filesystem;

// One stretch of data in a sparse member; one with no data after the last
// marks where the member ends, as GNU tar writes it.
struct region {
  std::uint64_t offset;
  std::string data;
};

// A numeric field: octal when it fits with its NUL, else base-256.
void put_number(std::string& header, std::size_t at, std::size_t width, std::uint64_t value) {
  char octal[24] = {};
  const int length =
      std::snprintf(octal, sizeof octal, "%0*llo", static_cast<int>(width - 1), static_cast<unsigned long long>(value));
  if (length > 0 && static_cast<std::size_t>(length) < width) {
    header.replace(at, static_cast<std::size_t>(length), octal, static_cast<std::size_t>(length));
    return;
  }
  header[at] = static_cast<char>(0x80);
  for (std::size_t i = width - 1; i > 0; --i, value >>= 8) header[at + i] = static_cast<char>(value & 0xFF);
}

// An old GNU tar holding one sparse member (type 'S'): up to four regions
// in its header, their data after it, then the end of the archive.
std::string gnu_sparse_tar(const std::string& name, const std::vector<region>& map, std::uint64_t real_size) {
  std::string header(512, '\0');
  header.replace(0, name.size(), name);
  put_number(header, 100, 8, 0644);
  put_number(header, 108, 8, 0);
  put_number(header, 116, 8, 0);
  std::string data;
  for (const region& r : map) data += r.data;
  put_number(header, 124, 12, data.size());
  put_number(header, 136, 12, 0);
  header[156] = 'S';
  header.replace(257, 8, std::string("ustar  \0", 8));
  for (std::size_t i = 0; i < map.size() && i < 4; ++i) {
    put_number(header, 386 + 24 * i, 12, map[i].offset);
    put_number(header, 386 + 24 * i + 12, 12, map[i].data.size());
  }
  put_number(header, 483, 12, real_size);
  header.replace(148, 8, 8, ' ');
  unsigned sum = 0;
  for (const char ch : header) sum += static_cast<unsigned char>(ch);
  put_number(header, 148, 7, sum);
  data.resize((data.size() + 511) / 512 * 512, '\0');
  return header + data + std::string(1024, '\0');
}

// The member as a reader fills it: zeros, the regions' data in place.
std::string expanded(const std::vector<region>& map, std::uint64_t real_size) {
  std::string content(static_cast<std::size_t>(real_size), '\0');
  for (const region& r : map) content.replace(static_cast<std::size_t>(r.offset), r.data.size(), r.data);
  return content;
}

// The member's bytes as GNU tar and bsdtar write them to standard output,
// by reader, for those installed ("refused" when one refuses it).
std::map<std::string, std::string> read_by_others(const fs::path& tar) {
  std::map<std::string, std::string> read;
  for (const char* program : {"/usr/bin/tar", "/usr/bin/bsdtar"}) {
    if (!fs::exists(program)) continue;
    program_call call;
    call.program = program;
    call.arguments = {"-xOf", tar.string()};
    call.out = output_to::capture();
    call.err = output_to::discard();
    call.null_input = true;
    const program_result result = run_program(call);
    read[program] = result.exit_code == 0 ? result.out : "refused";
  }
  return read;
}

TEST(UnpackSparse, HolesReadAsZerosWhereverTheDataEnds) {
  const std::string block = random_bytes(65536, 11);
  struct row {
    const char* what;
    std::vector<region> map;
    std::uint64_t real_size;
  };
  const row rows[] = {
      // A read of 64 KiB ends exactly with the data: the hole must follow.
      {"data, then a hole from a 64 KiB boundary", {{0, block}, {200000, ""}}, 200000},
      {"data ending inside a block, then a hole", {{0, block.substr(0, 4100)}, {100000, ""}}, 100000},
      {"a hole, data, a hole", {{70000, block.substr(0, 5000)}, {300000, ""}}, 300000},
      {"two stretches of data", {{0, block.substr(0, 512)}, {131072, block}, {400000, ""}}, 400000},
      {"data to the end", {{65536, block}}, 131072},
  };
  temp_folder temp("unpack-sparse");
  int index = 0;
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    const fs::path work = temp.path() / std::to_string(index++);
    fs::create_directories(work);
    write_host_file(work / "IN.TAR", gnu_sparse_tar("SPARSE.BIN", r.map, r.real_size));
    const unpack_result result = unpack(KRONDELL_UNPACK_EXE, work / "IN.TAR", work / "OUT");
    const std::string want = expanded(r.map, r.real_size);
    EXPECT_EQ(result.code, 0) << read_host_file(work / "tool.log");
    EXPECT_EQ(result.left.clean, std::vector<std::string>{sha256_hex(want)});
    EXPECT_TRUE(result.left.evidence.empty());
    for (const auto& [reader, bytes] : read_by_others(work / "IN.TAR"))
      EXPECT_TRUE(bytes == want) << reader << " reads " << bytes.size() << " bytes";
  }
}

// Ten GiB of holes round a few stored bytes: what is stored is unpacked
// (holes left out) for the scanner, with evidence that the rest was not,
// and the member after it is still unpacked.
TEST(UnpackSparse, HolesPastTheLimitLeaveTheStoredDataAndEvidence) {
  const std::uint64_t ten_gib = std::uint64_t{10} << 30;
  const std::vector<region> map = {{4096, "the stored bytes"}, {ten_gib / 2, "and more"}, {ten_gib, ""}};
  const std::string next = "the member after it";
  std::string tar = gnu_sparse_tar("DISK.IMG", map, ten_gib);
  tar.resize(tar.size() - 1024);  // the end of the archive comes after one more member
  std::string plain(512, '\0');
  plain.replace(0, 8, "NEXT.TXT");
  put_number(plain, 100, 8, 0644);
  put_number(plain, 124, 12, next.size());
  plain[156] = '0';
  plain.replace(257, 8, std::string("ustar  \0", 8));
  plain.replace(148, 8, 8, ' ');
  unsigned sum = 0;
  for (const char ch : plain) sum += static_cast<unsigned char>(ch);
  put_number(plain, 148, 7, sum);
  tar += plain + next + std::string(512 - next.size(), '\0') + std::string(1024, '\0');

  temp_folder temp("unpack-sparse-limit");
  write_host_file(temp.path("IN.TAR"), tar);
  const unpack_result result = unpack(KRONDELL_UNPACK_EXE, temp.path() / "IN.TAR", temp.path() / "OUT");
  EXPECT_EQ(result.code, 1) << read_host_file(temp.path("tool.log"));
  EXPECT_EQ(result.left.clean, sorted({sha256_hex("the stored bytesand more"), sha256_hex(next)}));
  ASSERT_EQ(result.left.evidence.size(), 1u);
  EXPECT_NE(result.left.evidence[0].find("DISK.IMG"), std::string::npos) << result.left.evidence[0];
  EXPECT_NE(result.left.evidence[0].find("sparse"), std::string::npos) << result.left.evidence[0];
  EXPECT_LT(result.left.clean_bytes, 1000u);
}

}  // namespace
}  // namespace krondell::test
