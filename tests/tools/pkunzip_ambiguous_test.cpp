// PKUNZIP.EXE on ZIPs that different readers would read differently: each
// ambiguity is evidence with its reason and exit 1, and the members no
// reading disputes are still unpacked.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "tool_test_support.h"
#include "zip_craft.h"

namespace krondell::test {
namespace {

namespace fs = std::filesystem;
namespace zc = krondell::zip_craft;

const zc::entry good{.name = "good.txt", .content = "plain marker one", .method = 8};
const zc::entry odd{.name = "odd.txt", .content = "plain marker two", .method = 0};

// good and odd, then the patch applied to the archive.
std::string patched(const std::function<void(zc::built_zip&)>& patch) {
  zc::built_zip zip = zc::build(std::vector<zc::entry>{good, odd});
  patch(zip);
  return zip.bytes;
}

// good and odd in a ZIP64 archive, then the patch applied to it.
std::string patched64(const std::function<void(zc::built_zip&)>& patch) {
  zc::built_zip zip = zc::build_zip64(std::vector<zc::entry>{good, odd});
  patch(zip);
  return zip.bytes;
}

void set(std::string& bytes, std::size_t at, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) bytes.at(at + static_cast<std::size_t>(i)) = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// good, odd, and a third central entry with its own name at odd's local header.
std::string shared_local_header() {
  const zc::packed_entry g = zc::compress(good);
  const zc::packed_entry o = zc::compress(odd);
  zc::packed_entry alias = o;
  alias.name = "dup.txt";
  std::string bytes = zc::local_record(g);
  const std::size_t odd_at = bytes.size();
  bytes += zc::local_record(o);
  const std::size_t directory = bytes.size();
  const std::string records = zc::central_record(g, 0) + zc::central_record(o, odd_at) + zc::central_record(alias, odd_at);
  return bytes + records + zc::end_record(3, records.size(), directory);
}

// A stored entry whose data is itself a whole local record that a second
// central entry points into.
std::string overlapping_entries() {
  const zc::packed_entry inner = zc::compress({.name = "in.txt", .content = "plain marker three"});
  const zc::packed_entry outer = zc::compress({.name = "outer.txt", .content = zc::local_record(inner)});
  const zc::packed_entry g = zc::compress(good);
  std::string bytes = zc::local_record(g);
  const std::size_t outer_at = bytes.size();
  bytes += zc::local_record(outer);
  const std::size_t inner_at = outer_at + 30 + outer.name.size();
  const std::size_t directory = bytes.size();
  const std::string records =
      zc::central_record(g, 0) + zc::central_record(outer, outer_at) + zc::central_record(inner, inner_at);
  return bytes + records + zc::end_record(3, records.size(), directory);
}

// An end record whose comment is another end record that also fits.
std::string two_end_records() {
  zc::built_zip zip = zc::build(std::vector<zc::entry>{good, odd});
  const std::string inner = zip.bytes.substr(zip.end);
  zip.bytes.resize(zip.end);
  const std::size_t directory_size = zip.end - zip.directory;
  return zip.bytes + zc::end_record(2, directory_size, zip.directory, inner);
}

// good and odd with an end record that counts `count` entries and states
// the directory `extra` bytes longer, filled with bytes that are no record.
std::string counted(std::size_t count, std::size_t extra = 0) {
  const zc::built_zip zip = zc::build(std::vector<zc::entry>{good, odd});
  return zip.bytes.substr(0, zip.end) + std::string(extra, 'x') +
         zc::end_record(count, zip.end - zip.directory + extra, zip.directory);
}

// After the real end record, another whose comment runs past the file.
std::string unfitting_end_record() {
  std::string end = zc::end_record(0, 0, 0);
  set(end, 20, 300, 2);
  return zc::build(std::vector<zc::entry>{good, odd}).bytes + end;
}

// A directory at the stated offset (good, odd) and one just before the end
// record (good, evl); a reader of the second shifts every offset by the
// distance between them, so both list good at the same place.
std::string second_directory() {
  const zc::packed_entry g = zc::compress(good);
  const zc::packed_entry o = zc::compress(odd);
  const zc::packed_entry e = zc::compress({.name = "evl.txt", .content = "plain marker four"});
  std::string bytes(120, 'x');  // a stub in front, as a self-extractor has
  const std::size_t g_at = bytes.size();
  bytes += zc::local_record(g);
  const std::size_t o_at = bytes.size();
  bytes += zc::local_record(o);
  const std::size_t e_at = bytes.size();
  bytes += zc::local_record(e);
  const std::size_t first = bytes.size();
  const std::string stated = zc::central_record(g, g_at) + zc::central_record(o, o_at);
  const std::size_t shift = stated.size();
  const std::string other = zc::central_record(g, g_at - shift) + zc::central_record(e, e_at - shift);
  return bytes + stated + other + zc::end_record(2, other.size(), first);
}

// A local record after odd's that the directory does not list.
std::string unnamed_local_entry() {
  const zc::packed_entry g = zc::compress(good);
  const zc::packed_entry o = zc::compress(odd);
  std::string bytes = zc::local_record(g);
  const std::size_t odd_at = bytes.size();
  bytes += zc::local_record(o) + zc::local_record(zc::compress({.name = "hid.txt", .content = "plain marker five"}));
  const std::size_t directory = bytes.size();
  const std::string records = zc::central_record(g, 0) + zc::central_record(o, odd_at);
  return bytes + records + zc::end_record(2, records.size(), directory);
}

TEST(PkunzipAmbiguous, EachAmbiguityIsEvidenceAndTheRestUnpacks) {
  struct row {
    const char* label;
    std::string zip;
    const char* reason;
    std::vector<std::string> unpacked;
  };
  const row rows[] = {
      {"local name differs", patched([&](zc::built_zip& z) { z.bytes.replace(z.local[1] + 30, 3, "evl"); }),
       "local header holds another name", {good.content}},
      {"local method differs", patched([&](zc::built_zip& z) { set(z.bytes, z.local[1] + 8, 8, 2); }),
       "local header names another method", {good.content}},
      {"local CRC differs", patched([&](zc::built_zip& z) { set(z.bytes, z.local[1] + 14, 0x12345678, 4); }),
       "local header states another CRC", {good.content}},
      {"local sizes differ", patched([&](zc::built_zip& z) { set(z.bytes, z.local[1] + 22, 3, 4); }),
       "local header states other sizes", {good.content}},
      {"two central entries share a local header", shared_local_header(),
       "shares its local header with another entry", {good.content}},
      {"an entry inside another's data", overlapping_entries(), "overlaps the entry before it",
       {good.content, zc::local_record(zc::compress({.name = "in.txt", .content = "plain marker three"}))}},
      {"two end records", two_end_records(), "more than one end record", {good.content, odd.content}},
      {"count lower than the records", counted(1), "past the end record's entry count", {good.content}},
      {"count higher than the records", counted(3), "the end record counts 3 entries, the directory holds 2",
       {good.content, odd.content}},
      {"records left over", counted(2, 10), "bytes after the last central record", {good.content, odd.content}},
      {"end record whose comment does not fit", unfitting_end_record(),
       "an end record whose comment does not fit in the file", {good.content, odd.content}},
      {"second central directory", second_directory(), "a second central directory", {good.content}},
      {"local entry no central entry names", unnamed_local_entry(), "a local entry no central entry names",
       {good.content, odd.content}},
      {"end record counts fewer than the ZIP64 one",
       patched64([&](zc::built_zip& z) {
         set(z.bytes, z.end + 8, 1, 2);
         set(z.bytes, z.end + 10, 1, 2);
       }),
       "the end record and the ZIP64 end record disagree", {good.content}},
      {"end record states a shorter directory than the ZIP64 one",
       patched64([&](zc::built_zip& z) {
         set(z.bytes, z.end + 12, z.bytes.find("PK\x01\x02", z.directory + 4) - z.directory, 4);
         set(z.bytes, z.end + 16, z.directory, 4);
       }),
       "not in the directory the end record states", {good.content}},
      {"local ZIP64 extra states another size",
       patched64([&](zc::built_zip& z) { set(z.bytes, z.local[1] + 30 + odd.name.size() + 4, 99, 8); }),
       "local header states other sizes", {good.content}},
      {"local size marked with no ZIP64 extra",
       patched([&](zc::built_zip& z) { set(z.bytes, z.local[1] + 22, 0xffffffff, 4); }),
       "local header states other sizes", {good.content}},
  };
  temp_folder temp;
  int index = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.label);
    const fs::path work = temp.path() / std::to_string(index++);
    fs::create_directories(work);
    write_host_file(work / "IN.ZIP", r.zip);
    const unpack_result result = unpack(KRONDELL_PKUNZIP_EXE, work / "IN.ZIP", work / "OUT");
    EXPECT_EQ(result.code, 1) << read_host_file(work / "tool.log");
    std::vector<std::string> want;
    for (const auto& content : r.unpacked) want.push_back(sha256_hex(content));
    EXPECT_EQ(result.left.clean, sorted(want));
    ASSERT_FALSE(result.left.evidence.empty());
    bool named = false;
    for (const auto& text : result.left.evidence) named = named || text.find(r.reason) != std::string::npos;
    EXPECT_TRUE(named) << result.left.evidence.front();
  }
}

TEST(PkunzipAmbiguous, UnambiguousArchiveLeavesNoEvidence) {
  struct row {
    const char* label;
    std::string zip;
  };
  // A self-extractor's stub in front, the ZIP's own offsets kept.
  const std::string stub(120, 'x');
  const row rows[] = {
      {"plain", zc::build(std::vector<zc::entry>{good, odd}).bytes},
      {"ZIP64", zc::build_zip64(std::vector<zc::entry>{good, odd}).bytes},
      {"ZIP64 behind a stub", stub + zc::build_zip64(std::vector<zc::entry>{good, odd}).bytes},
  };
  temp_folder temp;
  int index = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.label);
    const fs::path work = temp.path() / std::to_string(index++);
    fs::create_directories(work);
    write_host_file(work / "IN.ZIP", r.zip);
    const unpack_result result = unpack(KRONDELL_PKUNZIP_EXE, work / "IN.ZIP", work / "OUT");
    EXPECT_EQ(result.code, 0) << read_host_file(work / "tool.log");
    EXPECT_EQ(result.left.clean, sorted({sha256_hex(good.content), sha256_hex(odd.content)}));
    EXPECT_TRUE(result.left.evidence.empty());
  }
}

}  // namespace
}  // namespace krondell::test

namespace krondell::test {
namespace {

// A streamed ZIP (Info-ZIP writing to a pipe) states its CRC and sizes in a
// data descriptor after the data: one that disagrees with the directory is
// evidence; one that agrees is no ambiguity.
TEST(PkunzipAmbiguous, DataDescriptorAgainstTheDirectory) {
  const temp_folder temp;
  program_call zip;
  zip.program = "/bin/sh";
  zip.arguments = {"-c", "printf 'streamed content\\n' | zip -q -fz- - - | cat > " + (temp.path() / "S.ZIP").string()};
  if (run_program(zip).exit_code != 0) GTEST_SKIP() << "no Info-ZIP zip";
  const std::string streamed = read_host_file(temp.path() / "S.ZIP");
  const std::size_t descriptor = streamed.find(std::string("PK\x07\x08", 4));
  ASSERT_NE(descriptor, std::string::npos) << "Info-ZIP wrote no data descriptor";
  struct descriptor_case {
    const char* name;
    std::size_t field;  // offset in the descriptor, 0 for none
    int exit;
    const char* reason;
  };
  const descriptor_case cases[] = {
      {"as written", 0, 0, ""},
      {"another CRC", 4, 1, "data descriptor states another CRC"},
      {"another compressed size", 8, 1, "data descriptor states other sizes"},
      {"another size", 12, 1, "data descriptor states other sizes"},
  };
  for (const descriptor_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = streamed;
    if (c.field != 0) bytes[descriptor + c.field] = static_cast<char>(bytes[descriptor + c.field] ^ 0x55);
    const fs::path work = temp.path() / (std::string("case") + std::to_string(c.field));
    fs::create_directories(work / "OUT");
    write_host_file(work / "IN.ZIP", bytes);
    const unpack_result result = unpack(KRONDELL_PKUNZIP_EXE, work / "IN.ZIP", work / "OUT");
    EXPECT_EQ(result.code, c.exit);
    if (c.exit == 0) {
      EXPECT_TRUE(result.left.evidence.empty());
    } else {
      // Not unpacked; alone in the folder it leaves no evidence (the exit
      // status and the run's own evidence say it), else it is named.
      EXPECT_TRUE(result.left.clean.empty());
      EXPECT_NE(read_host_file(work / "tool.log").find(c.reason), std::string::npos) << read_host_file(work / "tool.log");
      for (const std::string& evidence : result.left.evidence) EXPECT_NE(evidence.find(c.reason), std::string::npos) << evidence;
    }
  }
}

}  // namespace
}  // namespace krondell::test
