// The signature table and the self-extractor search, on a few bytes each.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive_kind.h"
#include "stream_name.h"
#include "support/arj_decoys.h"
#include "support/fixtures.h"
#include "support/host_files.h"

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
      {"MSCF"sv, 0, archive_kind::cab},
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

TEST(ArchiveKind, SelfExtractorSearch) {
  struct row {
    std::string_view mark;
    std::size_t offset;
    archive_kind want;
    std::uint64_t at;
  };
  const row rows[] = {
      {"Rar!\x1a\x07\x00"sv, 3000, archive_kind::rar4, 3000},
      {"Rar!\x1a\x07\x01\x00"sv, 70000, archive_kind::rar5, 70000},
      {"7z\xbc\xaf\x27\x1c"sv, 512, archive_kind::seven_zip, 512},
      {std::string_view("MSCF\0\0\0\0", 8), 1024, archive_kind::cab, 1024},
      {"\x30\x55-lh5-"sv, 2000, archive_kind::lzh, 2000},
      {"\x05\x55-lh5-"sv, 2000, archive_kind::unknown, 0},  // too short for an LZH header
      {"Rar!\x1a\x07\x00"sv, self_extractor_window + 10, archive_kind::unknown, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.offset));
    auto bytes = bytes_with(r.mark, r.offset, 4096);
    bytes[0] = 'M';
    bytes[1] = 'Z';
    const found_archive found = find_self_extractor_archive(bytes);
    EXPECT_EQ(found.kind, r.want);
    EXPECT_EQ(found.offset, r.at);
    bytes[0] = 'X';  // no program, no search
    EXPECT_EQ(find_self_extractor_archive(bytes).kind, archive_kind::unknown);
  }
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
