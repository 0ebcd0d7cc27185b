// The second readers' pure parts: which programs are tried for a kind and
// with what arguments and time limit, 7-Zip's listing, the judging of a reader's run
// against the archive's directory and libarchive's members, and the two
// directory walks that directory comes from (a cabinet's file entries, a
// RAR's headers with its file copies).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cab_scan.h"
#include "rar_scan.h"
#include "second_reader.h"
#include "support/fixtures.h"
#include "support/host_files.h"
#include "support/scoped_environment.h"

namespace krondell::test {
namespace {

// The lists are compared as vectors, so order counts as well as content: for a cabinet cabextract
// must come before 7-Zip. An empty list, as for tar and gzip, means no second reader is tried.
TEST(SecondReaders, AreTriedInTheOrderMeasuredForEachKind) {
  struct Case {
    archive_kind kind;
    std::vector<reader_program> want;
  };
  const Case cases[] = {
      {archive_kind::seven_zip, {reader_program::seven_zip}},
      {archive_kind::rar4, {reader_program::unar}},
      {archive_kind::rar5, {reader_program::unar}},
      {archive_kind::cab, {reader_program::cabextract, reader_program::seven_zip}},
      {archive_kind::lzh, {reader_program::unar}},
      {archive_kind::tar, {}},
      {archive_kind::gzip, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(archive_kind_name(c.kind));
    EXPECT_EQ(second_readers(c.kind), c.want);
  }
}

TEST(SecondReaders, StartWithTheArchiveAfterTheEndOfOptions) {
  // A name starting with '-' is never taken for an option, and nothing
  // asks for a password.
  for (const reader_program reader : {reader_program::seven_zip, reader_program::unar, reader_program::cabextract}) {
    SCOPED_TRACE(reader_label(reader));
    const auto arguments = extract_arguments(reader, "/usr/bin/x", "-A.RAR", "/s/OUT", archive_kind::rar4);
    // This is an ASSERT because the lines below index from the end: with fewer than two arguments,
    // size() - 2 would wrap round to a huge index.
    ASSERT_GE(arguments.size(), 3u);
    EXPECT_EQ(arguments.front(), "/usr/bin/x");
    EXPECT_EQ(arguments[arguments.size() - 2], "--");
    EXPECT_EQ(arguments.back(), "-A.RAR");
    // The output folder may stand as an argument of its own or be joined to -o, the form 7-Zip
    // takes, so either spelling counts.
    const bool has_folder = std::find(arguments.begin(), arguments.end(), "/s/OUT") != arguments.end() ||
                            std::find(arguments.begin(), arguments.end(), "-o/s/OUT") != arguments.end();
    EXPECT_TRUE(has_folder);
  }
  // The type switch is looked for at index 6 exactly, so an argument put in before it moves it and
  // fails these two lines, even if the command would still work. The kind passed in chooses the
  // switch: -tCab for a cabinet, -t7z for a 7z.
  EXPECT_EQ(extract_arguments(reader_program::seven_zip, "7z", "a", "o", archive_kind::cab)[6], "-tCab");
  EXPECT_EQ(extract_arguments(reader_program::seven_zip, "7z", "a", "o", archive_kind::seven_zip)[6], "-t7z");
}

TEST(SecondReaders, HaveATimeLimitThatGrowsWithTheArchiveUpToTenMinutes) {
  // Without a setting the limit is 60 s plus 1 s for each whole MiB: one byte under 1 MiB still
  // gives 60000, 10 MiB gives 70000, and 2^40 bytes would give over a million seconds, so it is
  // cut to 600000. A setting of whole seconds above zero replaces that sum, even below 60 s, and a
  // huge one is held to 86400000 ms, a day. "0", "", "5s" and "-5" are passed over; "0" with 10
  // MiB still gives 70000, so the fallback is the computed limit and not a flat minute.
  const struct {
    const char* setting;  // nullptr: unset
    std::uint64_t bytes;
    int want_ms;
  } cases[] = {
      {nullptr, 0, 60000},
      {nullptr, (1u << 20) - 1, 60000},
      {nullptr, 10u << 20, 70000},
      {nullptr, std::uint64_t{1} << 40, 600000},
      {"5", 10u << 20, 5000},
      {"1", 0, 1000},
      {"99999999999999999999", 0, 86400000},
      {"0", 10u << 20, 70000},
      {"", 0, 60000},
      {"5s", 0, 60000},
      {"-5", 0, 60000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.setting != nullptr ? c.setting : "(unset)") + ", " + std::to_string(c.bytes));
    scoped_environment environment;
    // The unset rows have the variable removed, not just left alone: a value inherited from the
    // shell that runs the tests would otherwise replace the computed limit.
    if (c.setting != nullptr) environment.set("KRONDELL_UNPACK_READER_SECONDS", c.setting);
    else environment.unset("KRONDELL_UNPACK_READER_SECONDS");
    EXPECT_EQ(reader_time_limit_ms(c.bytes), c.want_ms);
  }
}

TEST(SevenZipListing, GivesFilesAndLinksAndLeavesFoldersOut) {
  // Five entries give three members. SUB is a folder by the D in its attributes and OLD by its
  // "Folder = +" line, so both ways of marking one are tried. SUB/LEAF.TXT has CRLF line ends,
  // which must not end up in its name or size, and NOSIZE.BIN has no blank line after it yet still
  // counts.
  const std::string text =
      "Path = SUB\nSize = 0\nAttributes = D drwxr-xr-x\n\n"
      "Path = SUB/LEAF.TXT\r\nSize = 30\r\nAttributes = A -rw-r--r--\r\n\r\n"
      "Path = LINK.TXT\nSize = 9\nAttributes = A lrwxrwxrwx\n\n"
      "Path = OLD\nFolder = +\nSize = 0\n\n"
      "Path = NOSIZE.BIN\nSize = \n";
  // Starts as the opposite of the wanted answer, so the test fails if the parser leaves the flag
  // untouched.
  bool whole = false;
  const auto members = parse_seven_zip_listing(text, whole);
  EXPECT_TRUE(whole);
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0].name, "SUB/LEAF.TXT");
  EXPECT_EQ(members[0].size, 30u);
  EXPECT_TRUE(members[0].size_known);
  EXPECT_EQ(members[1].name, "LINK.TXT");
  EXPECT_EQ(members[2].name, "NOSIZE.BIN");
  EXPECT_FALSE(members[2].size_known);
}

TEST(SevenZipListing, ALineBeforeAnyPathIsMalformed) {
  // One flag goes through the calls in turn: true must become false for the malformed text, then
  // false must become true for the empty one. An empty listing is thus a whole listing of no
  // members, not a failed one.
  bool whole = true;
  EXPECT_TRUE(parse_seven_zip_listing("Size = 3\n", whole).empty());
  EXPECT_FALSE(whole);
  EXPECT_TRUE(parse_seven_zip_listing("", whole).empty());
  EXPECT_TRUE(whole);
  // A size of more digits than 64 bits hold is no size.
  const auto members = parse_seven_zip_listing("Path = A\nSize = 99999999999999999999999\n", whole);
  ASSERT_EQ(members.size(), 1u);
  EXPECT_FALSE(members[0].size_known);
}

// Digests here are single letters, since the judgement only has to tell equal from different. The
// last two fields stay false and empty in these tests.
reader_file file(const std::string& path, std::uint64_t size, const std::string& digest) {
  return {path, size, digest, false, {}};
}

TEST(ReaderJudgement, IsCleanOnlyWhenEveryListedMemberCameOutAndKeptOnesAgree) {
  // The three sizes differ, so a missing or wrong file can't be hidden by another of the same
  // size. The name flag is left out here; the test with swapped names sets it.
  const std::vector<listed_member> listed = {{"A", 1, true}, {"B", 2, true}, {"C", 3, true}};
  const std::vector<reader_file> all = {file("A", 1, "a"), file("B", 2, "b"), file("C", 3, "c")};
  struct Case {
    const char* name;
    int exit_code;
    std::vector<reader_file> files;
    std::vector<std::string> not_taken;
    std::vector<kept_digest> kept;
    bool clean;
    // Indexes into files, not into the listed members: an extra file D is index 3 although the
    // directory has no such entry.
    std::vector<std::size_t> take;
    const char* problem;  // in a problem's reason, when not clean
    const char* member;   // the member that problem names
  };
  // A file is left out of take when a kept member has its name and digest: A kept as "a" leaves
  // {1, 2}. Kept as "x", A is taken too, so both readings survive beside the problem. A failed run
  // still gives up its files. In "failed midway" B has its 2 bytes but C has 0 instead of 3, hence
  // 1 of 3. Exit code 256 lies above any real exit status and stands for a signal; -1 stands for a
  // program that did not start.
  const Case cases[] = {
      {"all, none kept before", 0, all, {}, {}, true, {0, 1, 2}, "", ""},
      {"all, one kept and equal", 0, all, {}, {{"A", "a"}}, true, {1, 2}, "", ""},
      {"kept one read differently", 0, all, {}, {{"A", "x"}}, false, {0, 1, 2}, "disagree on its bytes", "A"},
      {"one missing", 0, {all[0], all[1]}, {}, {}, false, {0, 1}, "disagree on the member list", "(archive)"},
      {"one extra",
       0,
       {all[0], all[1], all[2], file("D", 4, "d")},
       {},
       {},
       false,
       {0, 1, 2, 3},
       "disagree on the member list",
       "(archive)"},
      {"other sizes", 0, {all[0], all[1], file("C", 9, "c")}, {}, {}, false, {0, 1, 2}, "of other sizes", "(archive)"},
      {"failed", 2, all, {}, {{"A", "x"}}, false, {0, 1, 2}, "exit status 2", "(archive)"},
      {"failed midway",
       1,
       {all[1], file("C", 0, "")},
       {},
       {},
       false,
       {0, 1},
       "(exit status 1; 1 of the 3 members listed came out at their size)",
       "(archive)"},
      {"ended by a signal", 256, {}, {}, {}, false, {}, "ended by a signal", "(archive)"},
      {"not started", -1, {}, {}, {}, false, {}, "could not be started", "(archive)"},
      {"a FIFO in its output", 0, {all[0], all[1]}, {"C"}, {}, false, {0, 1}, "device or FIFO", "C"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const reader_judgement got = judge_reader_run("unar", &listed, c.exit_code, c.files, c.not_taken, c.kept);
    EXPECT_EQ(got.clean, c.clean);
    EXPECT_EQ(got.take, c.take);
    if (c.clean) {
      EXPECT_TRUE(got.problems.empty());
      continue;
    }
    // A run may report several problems in any order, so one match is enough, but the member and
    // the reason must be found in the same problem.
    bool named = false;
    for (const auto& problem : got.problems)
      named = named || (problem.stored == c.member && problem.reason.find(c.problem) != std::string::npos);
    EXPECT_TRUE(named) << c.problem;
  }
}

TEST(ReaderJudgement, WithoutADirectoryNothingIsClean) {
  const std::vector<reader_file> files = {file("A", 1, "a")};
  // A null directory differs from an empty one: there is nothing to compare with, so exit status 0
  // and a readable file don't make the run clean.
  const reader_judgement got = judge_reader_run("7-Zip", nullptr, 0, files, {}, {});
  EXPECT_FALSE(got.clean);
  ASSERT_FALSE(got.problems.empty());
  EXPECT_NE(got.problems.front().reason.find("directory"), std::string::npos);
}

TEST(ReaderJudgement, AMemberWhoseNameCountsMustBeWrittenUnderItAtItsSize) {
  // Sizes alone would match two members swapped; folders and case aside,
  // the names must agree too.
  const std::vector<listed_member> listed = {{"SUB\\A.TXT", 1, true, true}, {"b.txt", 2, true, true}};
  struct Case {
    const char* name;
    std::vector<reader_file> files;
    bool clean;
  };
  // The first row passes although the directory has a backslash and "b.txt" where the files have a
  // slash and "B.TXT". Both swapped rows still hold the sizes 1 and 2, so a check of sizes alone
  // would pass them.
  const Case cases[] = {
      {"both as listed", {file("SUB/A.TXT", 1, "a"), file("B.TXT", 2, "b")}, true},
      {"sizes swapped", {file("SUB/A.TXT", 2, "a"), file("B.TXT", 1, "b")}, false},
      {"names swapped", {file("B.TXT", 1, "a"), file("SUB/A.TXT", 2, "b")}, false},
      {"out of its folder", {file("A.TXT", 1, "a"), file("B.TXT", 2, "b")}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const reader_judgement got = judge_reader_run("unar", &listed, 0, c.files, {}, {}, "liblhasa");
    EXPECT_EQ(got.clean, c.clean);
  }
  // Takes the files of the passing row, so the digest is the only thing wrong: "b.txt" was kept as
  // "other" and B.TXT came out as "b". The kept member is therefore matched without regard to case
  // too.
  const reader_judgement bytes =
      judge_reader_run("unar", &listed, 0, cases[0].files, {}, {{"b.txt", "other"}}, "liblhasa");
  ASSERT_FALSE(bytes.problems.empty());
  EXPECT_NE(bytes.problems.front().reason.find("liblhasa and unar differ"), std::string::npos);
}

TEST(ReaderJudgement, SizesTheDirectoryDoesNotKnowAreNotCompared) {
  // A's size of 0 is only a filler while its flag is false, so the 7 bytes that came out are no
  // mismatch. B's size is known and still has to agree.
  const std::vector<listed_member> listed = {{"A", 0, false}, {"B", 2, true}};
  const std::vector<reader_file> files = {file("A", 7, "a"), file("B", 2, "b")};
  EXPECT_TRUE(judge_reader_run("unar", &listed, 0, files, {}, {}).clean);
}

std::string fixture_bytes(const std::string& relative) {
  return read_host_file((test_fixtures() / relative).string());
}

TEST(CabDirectory, ListsEveryMemberOfTheCollectionsCabinetsAndOneWithReservedAreas) {
  struct Case {
    const char* file;
    std::size_t members;
    std::vector<std::uint16_t> methods;
  };
  const Case cases[] = {
      {"readers/CAB_RESV.CAB", 3, {1}},
      {"readers/CAB_QTM.CAB", 2, {2}},
      {"collection/cab/CAB_NONE.CAB", 4, {0}},
      {"collection/cab/CAB_TREE.CAB", 3, {1}},
      {"collection/cab/la_cab_lzx_16bit.cab", 1, {3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string bytes = fixture_bytes(c.file);
    // The source gets a bare pointer and a length, so bytes is a named variable that lives as long
    // as the source does.
    memory_source source(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    const cab_scan_result scan = scan_cab_directory(source);
    EXPECT_TRUE(scan.cab);
    EXPECT_FALSE(scan.damaged);
    EXPECT_EQ(scan.members.size(), c.members);
    EXPECT_EQ(scan.folder_methods, c.methods);
  }
  const std::string bytes = fixture_bytes("readers/CAB_RESV.CAB");
  memory_source source(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  const cab_scan_result scan = scan_cab_directory(source);
  ASSERT_EQ(scan.members.size(), 3u);
  EXPECT_EQ(scan.members[1].name, "SUB\\DATA.BIN");
  EXPECT_EQ(scan.members[1].size, 40000u);
}

TEST(CabDirectory, ACabinetCutAnywhereInItsDirectoryIsDamagedNeverMisread) {
  const std::string bytes = fixture_bytes("readers/CAB_RESV.CAB");
  // This comes to 152 bytes. The last three numbers are the names with their closing NUL:
  // "SUB\DATA.BIN" is 12 characters, so 13.
  const std::size_t directory_end = 60 + 12 + 3 * 16 + 10 + 13 + 9;  // header, reserve, folder, file entries
  for (std::size_t cut = 8; cut < directory_end; ++cut) {
    SCOPED_TRACE(cut);
    // Only the length is cut; the rest of the cabinet still lies in memory behind it. A scan that
    // read past its length would find good data and report no damage, which fails the test.
    memory_source source(reinterpret_cast<const std::uint8_t*>(bytes.data()), cut);
    const cab_scan_result scan = scan_cab_directory(source);
    EXPECT_TRUE(scan.damaged);
  }
}

TEST(CabDirectory, CountsAndOffsetsPastTheFileAreDamage) {
  std::string bytes = fixture_bytes("readers/CAB_RESV.CAB");
  struct Case {
    const char* name;
    std::size_t at;
    std::string value;
  };
  const Case cases[] = {
      {"files offset past the end", 16, std::string("\xff\xff\xff\x7f", 4)},
      {"65535 files", 28, std::string("\xff\xff", 2)},
      {"a header reserve past the end", 36, std::string("\xff\xff", 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case damages a fresh copy, and the new value is as long as the one it replaces, so no
    // later field moves and only the named one is wrong.
    std::string changed = bytes;
    changed.replace(c.at, c.value.size(), c.value);
    memory_source source(reinterpret_cast<const std::uint8_t*>(changed.data()), changed.size());
    EXPECT_TRUE(scan_cab_directory(source).damaged);
  }
}

TEST(RarHeaders, AFileCopyNamesTheMemberItCopiesAndEverySizeIsKnown) {
  const std::string bytes = fixture_bytes("readers/RAR5_COPY.RAR");
  memory_source source(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  const rar_scan_result scan = scan_rar_headers(source);
  EXPECT_FALSE(scan.damaged);
  ASSERT_EQ(scan.members.size(), 3u);
  // An empty copy_of marks a member with data of its own; a copy holds the name of its source, not
  // an index.
  EXPECT_EQ(scan.members[0].copy_of, "");
  EXPECT_EQ(scan.members[2].name, "SUB/COPY.TXT");
  EXPECT_EQ(scan.members[2].copy_of, "FIRST.TXT");
  EXPECT_TRUE(scan.members[2].size_known);
  EXPECT_EQ(scan.members[2].size, 135u);
}

TEST(RarHeaders, RarFourSizesComeFromTheHeaders) {
  const std::string bytes = read_host_file(fixture_path("rar/sc_Rar.solid.rar").string());
  memory_source source(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  const rar_scan_result scan = scan_rar_headers(source);
  std::vector<std::uint64_t> sizes;
  for (const auto& member : scan.members)
    if (!member.directory) sizes.push_back(member.size);
  // Sorted so that the test rests on the sizes and not on the order of the headers. The fake
  // readers in second_reader_cases_test.cpp write files of these same sizes, so a changed sample
  // needs both places changed.
  std::sort(sizes.begin(), sizes.end());
  EXPECT_EQ(sizes, (std::vector<std::uint64_t>{15498, 40372, 45056}));
}

}  // namespace
}  // namespace krondell::test
