// The signature table and the self-extractor search, on a few bytes each.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive_inside.h"
#include "archive_kind.h"
#include "stream_name.h"
#include "support/arj_decoys.h"
#include "support/fixtures.h"
#include "support/host_files.h"
#ifndef _WIN32
#include "support/zip_builder.h"
#endif

namespace krondell {
namespace {

std::vector<std::uint8_t> bytes_with(std::string_view mark, std::size_t offset, std::size_t size = 0) {
  std::vector<std::uint8_t> bytes(std::max(size, offset + mark.size()), 0x20);
  for (std::size_t i = 0; i < mark.size(); ++i) bytes[offset + i] = static_cast<std::uint8_t>(mark[i]);
  return bytes;
}

using namespace std::string_view_literals;

TEST(ArchiveKind, SignatureTable) {
  struct row {
    std::string_view mark;
    std::size_t offset;
    archive_kind want;
  };
  const row rows[] = {
      {"\x1f\x00-lh5-"sv, 0, archive_kind::lzh},
      {"\x1f\x00-lzs-"sv, 0, archive_kind::lzh},
      {"\x1f\x00-pm2-"sv, 0, archive_kind::lzh},
      {"\x1f\x00-lhd-"sv, 0, archive_kind::lzh},
      {"\x1f\x00-lh5x"sv, 0, archive_kind::unknown},
      {"Rar!\x1a\x07\x00"sv, 0, archive_kind::rar4},
      {"Rar!\x1a\x07\x01\x00"sv, 0, archive_kind::rar5},
      {"Rar!\x1a\x07\x02"sv, 0, archive_kind::unknown},
      {"7z\xbc\xaf\x27\x1c"sv, 0, archive_kind::seven_zip},
      {"MSCF\0\0\0\0"sv, 0, archive_kind::cab},
      {"MSCF"sv, 0, archive_kind::unknown},
      {"\x1f\x8b\x08"sv, 0, archive_kind::gzip},
      {"BZh9"sv, 0, archive_kind::bzip2},
      {"\xfd\x37\x7a\x58\x5a\x00"sv, 0, archive_kind::xz},
      {"\x28\xb5\x2f\xfd"sv, 0, archive_kind::zstd},
      {"\x50\x2a\x4d\x18"sv, 0, archive_kind::zstd},
      {"LZIP"sv, 0, archive_kind::lzip},
      {"\x89\x4c\x5a\x4f"sv, 0, archive_kind::lzop},
      {"\x1f\x9d\x90"sv, 0, archive_kind::compress},
      {"ustar"sv, 257, archive_kind::tar},
      {"ustar"sv, 256, archive_kind::unknown},
      {"070707"sv, 0, archive_kind::cpio},
      {"070701"sv, 0, archive_kind::cpio},
      {"070702"sv, 0, archive_kind::cpio},
      {"070703"sv, 0, archive_kind::unknown},
      {"CD001"sv, 0x8001, archive_kind::iso9660},
      {"CD001"sv, 0x8000, archive_kind::unknown},
      {"\x60\xea\x22\x00"sv, 0, archive_kind::arj},
      {"\x60\xea\x00\x00"sv, 0, archive_kind::unknown},
      {"begin 644 A.TXT\n"sv, 0, archive_kind::uuencode},
      {"MZ\x90\x00"sv, 0, archive_kind::unknown},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.mark) + " at " + std::to_string(r.offset));
    const auto bytes = bytes_with(r.mark, r.offset, 64);
    EXPECT_EQ(detect_archive_kind(bytes, bytes.size()), r.want);
  }
}

TEST(ArchiveKind, ZooNeedsBothMarks) {
  auto bytes = bytes_with("ZOO 2.10 Archive.\x1a", 0, 64);
  const std::uint8_t tag[] = {0xdc, 0xa7, 0xc4, 0xfd};
  for (std::size_t i = 0; i < 4; ++i) bytes[20 + i] = tag[i];
  EXPECT_EQ(detect_archive_kind(bytes, bytes.size()), archive_kind::zoo);
  bytes[0] = 'X';
  EXPECT_EQ(detect_archive_kind(bytes, bytes.size()), archive_kind::unknown);
}

// A mark past the file's end (the buffer longer than the file) is no mark.
TEST(ArchiveKind, OnlyTheFileItselfCounts) {
  const auto bytes = bytes_with("ustar", 257, 600);
  EXPECT_EQ(detect_archive_kind(bytes, 260), archive_kind::unknown);
  EXPECT_EQ(detect_archive_kind({}, 0), archive_kind::unknown);
}

// A real archive of each kind, whole: its header checks.
std::string real_archive(const char* fixture) {
  return test::read_host_file(test::fixture_path(fixture).string());
}

struct placed {
  const char* what;
  std::string archive;  // put at `offset` of a file of spaces
  std::size_t offset;
  archive_kind want;
  std::uint64_t at;
};

std::vector<placed> placements(std::size_t far) {
  const std::string rar4 = real_archive("rar/la_rar.rar");
  const std::string rar5 = real_archive("rar/la_rar5_stored.rar");
  const std::string seven = real_archive("7z/7Z_COPY.7z");
  const std::string cab = real_archive("cab/CAB_NONE.CAB");
  const std::string lzh = real_archive("lzh/lh_lha213_lh5.lzh");
  std::string rar4_bad = rar4;
  rar4_bad[7] = static_cast<char>(rar4_bad[7] ^ 1);  // the main header's CRC
  std::string seven_bad = seven;
  seven_bad[20] = static_cast<char>(seven_bad[20] ^ 1);  // the next header's size, under the CRC
  std::string cab_bad = cab;
  cab_bad[8] = '\xff';  // a cabinet size past the file's end
  cab_bad[11] = '\x7f';
  std::string lzh_bad = lzh;
  lzh_bad[1] = static_cast<char>(lzh_bad[1] ^ 1);  // the header's checksum
  return {
      {"RAR 4", rar4, 3000, archive_kind::rar4, 3000},
      {"RAR 5", rar5, far, archive_kind::rar5, far},
      {"7Z", seven, 512, archive_kind::seven_zip, 512},
      {"CAB", cab, 1024, archive_kind::cab, 1024},
      {"LZH", lzh, 2000, archive_kind::lzh, 2000},
      {"RAR 4's marks alone", "Rar!\x1a\x07\x00", 3000, archive_kind::unknown, 0},
      {"RAR 5's marks alone", "Rar!\x1a\x07\x01\x00", 3000, archive_kind::unknown, 0},
      {"7Z's marks alone", "7z\xbc\xaf\x27\x1c", 512, archive_kind::unknown, 0},
      {"CAB's marks alone", std::string("MSCF\0\0\0\0", 8), 1024, archive_kind::unknown, 0},
      {"LZH's method alone", "\x30\x55-lh5-", 2000, archive_kind::unknown, 0},
      {"RAR 4, main header's CRC wrong", rar4_bad, 3000, archive_kind::unknown, 0},
      {"7Z, start header's CRC wrong", seven_bad, 512, archive_kind::unknown, 0},
      {"CAB stating a size past the file", cab_bad, 1024, archive_kind::unknown, 0},
      {"LZH, header checksum wrong", lzh_bad, 2000, archive_kind::unknown, 0},
  };
}

std::vector<std::uint8_t> spaces_with(const std::string& archive, std::size_t offset, std::size_t size) {
  std::vector<std::uint8_t> bytes(std::max(size, offset + archive.size()), 0x20);
  std::copy(archive.begin(), archive.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
  return bytes;
}

TEST(ArchiveKind, SelfExtractorSearch) {
  for (const placed& p : placements(70000)) {
    SCOPED_TRACE(p.what);
    auto bytes = spaces_with(p.archive, p.offset, 4096);
    bytes[0] = 'M';
    bytes[1] = 'Z';
    const found_archive found = find_self_extractor_archive(bytes, bytes.size());
    EXPECT_EQ(found.kind, p.want);
    EXPECT_EQ(found.offset, p.at);
    bytes[0] = 'X';  // no program, no search
    EXPECT_EQ(find_self_extractor_archive(bytes).kind, archive_kind::unknown);
  }
  const std::string rar4 = real_archive("rar/la_rar.rar");
  auto beyond = spaces_with(rar4, self_extractor_window + 10, 0);
  beyond[0] = 'M';
  beyond[1] = 'Z';
  EXPECT_EQ(find_self_extractor_archive(beyond).kind, archive_kind::unknown) << "past the stub's window";
}

// Inside any file, program or not: the first MiB and the last 64 KiB.
TEST(ArchiveKind, ArchivesInsideAFile) {
  for (const std::size_t offset : {std::size_t{1}, std::size_t{128000}, std::size_t{(1u << 20) - 200}}) {
    for (const placed& p : placements(offset)) {
      SCOPED_TRACE(std::string(p.what) + " at " + std::to_string(offset));
      const auto bytes = spaces_with(p.archive, offset, 0);
      memory_source source(bytes.data(), bytes.size());
      const found_archive found = find_archive_inside(source);
      EXPECT_EQ(found.kind, p.want);
      EXPECT_EQ(found.offset, p.want == archive_kind::unknown ? 0 : offset);
    }
  }
  const std::string lzh = real_archive("lzh/lh_lha213_lh5.lzh");
  struct far_case {
    const char* what;
    std::size_t offset;
    std::size_t after;  // bytes after the archive
    archive_kind want;
  };
  const far_case cases[] = {
      {"in the last 64 KiB of a big file", 5u << 20, 1000, archive_kind::lzh},
      {"between the two windows", 3u << 20, 1u << 20, archive_kind::unknown},
  };
  for (const far_case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto bytes = spaces_with(lzh, c.offset, c.offset + lzh.size() + c.after);
    memory_source source(bytes.data(), bytes.size());
    EXPECT_EQ(find_archive_inside(source).kind, c.want);
  }
}

// A ZIP behind anything is told by its end record, and starts at its
// first local header; a ZIP's marks alone are no archive.
TEST(ArchiveKind, AZipInsideIsToldByItsEndRecord) {
  const std::string zip = real_archive("zip-legacy/zip2_shrink.zip");
  ASSERT_FALSE(zip.empty());
  const std::string image = std::string(70000, '\xf6') + zip;
  memory_source source(reinterpret_cast<const std::uint8_t*>(image.data()), image.size());
  const found_archive found = find_archive_inside(source);
  EXPECT_EQ(found.kind, archive_kind::zip);
  EXPECT_EQ(found.offset, 70000u);
  for (const std::string& bad : {image.substr(0, image.size() - 1), image + "x",
                                 std::string(70000, ' ') + "PK\x03\x04" + std::string(100, ' ') +
                                     std::string("PK\x05\x06", 4) + std::string(18, '\0')}) {
    memory_source other(reinterpret_cast<const std::uint8_t*>(bad.data()), bad.size());
    EXPECT_NE(find_archive_inside(other).kind, archive_kind::zip);
  }
}

archives_inside archives_in(const std::string& file) {
  memory_source source(reinterpret_cast<const std::uint8_t*>(file.data()), file.size());
  return find_archives_inside(source);
}

std::string spaces_then(std::string file, std::size_t offset, const std::string& archive) {
  file.resize(offset, ' ');
  return file + archive;
}

// ZIPs built with libarchive's writer: not in the Windows tests, which do
// not link it.
#ifndef _WIN32
// Every archive hidden in a file, in file order, each once: an LZH's
// member headers (levels 1 and 2) are its own, an archive stored in a
// ZIP member is the ZIP's, one between them is found.
TEST(ArchiveKind, EveryArchiveInsideAFile) {
  const std::string seven = real_archive("7z/7Z_COPY.7z");
  const std::string lzh1 = real_archive("lzh/la_lha_lh6.lzh");
  const std::string lzh2 = real_archive("lzh/la_lha_header2.lzh");
  const std::string rar4 = real_archive("rar/la_rar.rar");
  const std::string rar5 = real_archive("rar/la_rar5_stored.rar");
  const std::string zip = test::make_zip({{"CLEAN.TXT", "clean"}, {"INNER.RAR", rar5, false, false, false}});
  std::string file = spaces_then({}, 512, seven);
  file = spaces_then(file, 3000, lzh1);
  file = spaces_then(file, 40000, lzh2);
  file = spaces_then(file, 90000, rar4);
  file = spaces_then(file, 150000, zip);
  const archives_inside inside = archives_in(file);
  const std::vector<std::pair<archive_kind, std::uint64_t>> want = {{archive_kind::seven_zip, 512},
                                                                    {archive_kind::lzh, 3000},
                                                                    {archive_kind::lzh, 40000},
                                                                    {archive_kind::rar4, 90000},
                                                                    {archive_kind::zip, 150000}};
  std::vector<std::pair<archive_kind, std::uint64_t>> got;
  for (const found_archive& f : inside.archives) got.emplace_back(f.kind, f.offset);
  EXPECT_EQ(got, want);
  EXPECT_FALSE(inside.more);
  // The first of them is the one the checker's search gives.
  memory_source source(reinterpret_cast<const std::uint8_t*>(file.data()), file.size());
  EXPECT_EQ(find_archive_inside(source).offset, 512u);
}

void put_le32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i) & 0xff);
}

// Bytes between a ZIP's members belong to none of them: an archive there
// is given, since no reader of the ZIP reads it.
TEST(ArchiveKind, AnArchiveBetweenAZipsMembersIsGiven) {
  const std::string seven = real_archive("7z/7Z_COPY.7z");
  std::string zip = test::make_zip({{"ONE.TXT", "one"}, {"TWO.TXT", "two"}});
  const test::zip_layout layout = test::layout_of(zip);
  ASSERT_EQ(layout.local.size(), 2u);
  const auto shift = static_cast<std::uint32_t>(seven.size());
  put_le32(zip, layout.central[1] + 42, static_cast<std::uint32_t>(layout.local[1]) + shift);
  put_le32(zip, zip.size() - 22 + 16, static_cast<std::uint32_t>(layout.central_offset) + shift);
  zip.insert(layout.local[1], seven);
  const archives_inside inside = archives_in(spaces_then({}, 5000, zip));
  ASSERT_EQ(inside.archives.size(), 2u);
  EXPECT_EQ(inside.archives[0].kind, archive_kind::zip);
  EXPECT_EQ(inside.archives[1].kind, archive_kind::seven_zip);
  EXPECT_EQ(inside.archives[1].offset, 5000 + layout.local[1]);
}
#endif  // _WIN32

// The head and the tail windows both count; a header in neither is not
// read, as for the first answer.
TEST(ArchiveKind, EveryArchiveInBothWindows) {
  const std::string rar4 = real_archive("rar/la_rar.rar");
  const std::string seven = real_archive("7z/7Z_COPY.7z");
  std::string file = spaces_then({}, 1000, rar4);
  file = spaces_then(file, 3u << 20, seven);  // between the windows
  file = spaces_then(file, 6u << 20, seven);
  file.resize(file.size() + 100, ' ');
  const archives_inside inside = archives_in(file);
  ASSERT_EQ(inside.archives.size(), 2u);
  EXPECT_EQ(inside.archives[0].offset, 1000u);
  EXPECT_EQ(inside.archives[1].kind, archive_kind::seven_zip);
  EXPECT_EQ(inside.archives[1].offset, 6u << 20);
}

// Past the cap the rest is said to be there, never dropped unsaid; text
// parts count only when no archive is inside.
TEST(ArchiveKind, ArchivesInsidePastTheCap) {
  const std::string seven = real_archive("7z/7Z_COPY.7z");
  std::string file;
  for (std::size_t i = 0; i <= inside_archives_max; ++i) file = spaces_then(file, file.size() + 100, seven);
  const archives_inside inside = archives_in(file);
  EXPECT_EQ(inside.archives.size(), inside_archives_max);
  EXPECT_TRUE(inside.more);
  file.resize(file.size() - seven.size());
  EXPECT_FALSE(archives_in(file).more);
  EXPECT_TRUE(archives_in(std::string(3000, ' ')).archives.empty());
}

// ARJ's two id bytes before a plausible size are in one program of a few
// hundred: only a main header whose CRC-32 matches makes a self-extractor.
TEST(ArchiveKind, ArjBehindAProgramNeedsARealMainHeader) {
  const std::string archive = test::read_host_file(test::fixture_path("arj/ur_stored.arj").string());
  ASSERT_FALSE(archive.empty());
  for (const std::uint32_t seed : {1U, 2U, 3U}) {
    SCOPED_TRACE("program " + std::to_string(seed));
    const std::string program = test::program_with_arj_decoys(seed, 300000);
    const std::vector<std::uint8_t> alone(program.begin(), program.end());
    EXPECT_EQ(find_self_extractor_archive(alone).kind, archive_kind::unknown);
    const std::string self_extractor = program + archive;
    const std::vector<std::uint8_t> with_archive(self_extractor.begin(), self_extractor.end());
    const found_archive found = find_self_extractor_archive(with_archive);
    EXPECT_EQ(found.kind, archive_kind::arj);
    EXPECT_EQ(found.offset, program.size());
  }
}

TEST(ArchiveKind, SingleStreamNames) {
  struct row {
    std::string_view path;
    archive_kind kind;
    std::string_view first;
    std::string_view want;
  };
  const row rows[] = {
      {"C:\\UP\\TEXT.TXT.GZ", archive_kind::gzip, "", "TEXT.TXT"},
      {"/up/backup.tgz", archive_kind::gzip, "", "backup.TAR"},
      {"README", archive_kind::xz, "", "README"},
      {"X.UUE", archive_kind::uuencode, "begin 644 GAME.EXE\r\nM", "GAME.EXE"},
      {"X.UUE", archive_kind::uuencode, "begin 644", "X"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.path);
    const std::vector<std::uint8_t> first(r.first.begin(), r.first.end());
    EXPECT_EQ(single_stream_name(r.path, r.kind, first), r.want);
  }
}

}  // namespace
}  // namespace krondell
