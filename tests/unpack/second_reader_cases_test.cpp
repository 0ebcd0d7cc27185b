// UNPACK.EXE on the archives libarchive 3.6.2 or liblhasa stops on and another
// reader reads: with that reader on PATH every member comes out, named in the
// origin record as the reader's; without it (PATH empty) the archive is
// refused as before, never clean. Fake readers on PATH show that a reader
// whose member list or bytes differ, or that hangs, leaves evidence naming
// it, and that links and FIFOs in its output are not followed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/host_files.h"
#include "support/manifest.h"
#include "support/process_end.h"
#include "support/second_readers.h"
#include "support/temp_folder.h"
#include "support/unpack_result.h"

namespace krondell::test {
namespace {

namespace fs = std::filesystem;

// The wanted contents of an archive: the collection's manifest rows, or
// those of tests/fixtures/readers.
std::vector<std::string> wanted(const std::string& archive) {
  std::vector<manifest_row> rows = repository_manifest(formats_manifest);
  if (archive.starts_with("readers/")) {
    rows = read_manifest(test_fixtures() / "readers" / "MANIFEST.tsv");
    for (auto& row : rows) row.archive = "readers/" + row.archive;
  }
  std::vector<std::string> hashes;
  for (const auto& row : rows)
    if (row.archive == archive && row.expect == "ok" && row.sha256 != "-") hashes.push_back(row.sha256);
  return sorted(hashes);
}

fs::path archive_path(const std::string& archive) {
  return archive.starts_with("readers/") ? test_fixtures() / archive : fixture_path(archive);
}

struct Case {
  const char* archive;
  const reader_tool* reader;  // nullptr: UNPACK.EXE reads it alone
  const char* why;
};

const Case cases[] = {
    {"rar/sc_Rar.solid.rar", &unar_tool(), "solid RAR 3: libarchive stops after the first member"},
    {"rar/sk_testfile.rar3.solid.rar", nullptr, "a solid RAR 3 of one member: libarchive reads it"},
    {"rar/sc_Rar2.rar", &unar_tool(), "RAR 2.0"},
    {"rar/sc_Rar15.rar", &unar_tool(), "RAR 1.5"},
    {"rar/la_rar3_lowdist_reset.rar", &unar_tool(), "RAR 3 that libarchive misdecodes"},
    {"readers/RAR5_COPY.RAR", nullptr, "a RAR 5 file copy, resolved to the member it copies"},
    {"readers/CAB_RESV.CAB", nullptr, "a cabinet with reserved areas"},
    {"readers/CAB_QTM.CAB", &cabextract_tool(), "a Quantum cabinet"},
    {"cab/la_cab_lzx_16bit.cab", &cabextract_tool(),
     "an LZX stream libarchive 3.6.2 misreads (its own test's 16-bit sample)"},
    {"7z/7Z_DEF64.7z", &seven_zip_tool(), "7Z Deflate64"},
    {"7z/cc_bla.deflate64.7z", &seven_zip_tool(), "7Z Deflate64"},
    {"7z/7Z_ARM64.7z", &seven_zip_tool(), "7Z ARM64 filter"},
    {"7z/la_7zip_lzma2_riscv.7z", &seven_zip_tool(), "7Z RISC-V filter"},
    {"7z/cc_bla.noendheaderoffset.7z", &seven_zip_tool(), "7Z whose start header gives no offset"},
    {"readers/7Z_BCJCP.7z", nullptr, "7Z BCJ over Copy"},
    {"readers/7Z_CLIMB.7z", &seven_zip_tool(), "a Deflate64 7Z with a member named ../CLIMB.TXT"},
    {"lzh/lh_unlha32_lh2.lzh", &unar_tool(), "-lh2-, a method liblhasa lacks"},
    {"lzh/lh_maclha_224_l2_lh5.lzh", &unar_tool(),
     "a MacLHA member in MacBinary: its data fork, not the whole stream 7-Zip and bsdtar give"},
};

void PrintTo(const Case& c, std::ostream* out) {
  *out << c.archive;
}

std::string test_name(const Case& c) {
  std::string name = fs::path(c.archive).stem().string();
  for (char& ch : name)
    if (std::isalnum(static_cast<unsigned char>(ch)) == 0) ch = '_';
  return name;
}

std::vector<std::string> clean_of(const unpack_result& result) {
  return sorted(result.left.clean);
}

class SecondReaderCases : public ::testing::TestWithParam<Case> {};

TEST_P(SecondReaderCases, EveryMemberComesOutWhenItsReaderIsThere) {
  const Case& c = GetParam();
  SCOPED_TRACE(std::string(c.archive) + ": " + c.why);
  if (c.reader != nullptr && installed(*c.reader).empty())
    GTEST_SKIP() << c.reader->label << " is not installed (scripts/packages.sh installs it)";
  const std::vector<std::string> want = wanted(c.archive);
  ASSERT_FALSE(want.empty());
  temp_folder temp("second-reader");
  const unpack_result result = unpack(KRONDELL_UNPACK_EXE, archive_path(c.archive), temp.path() / "OUT");
  EXPECT_EQ(result.code, 0) << read_host_file((temp.path() / "tool.log").string());
  EXPECT_TRUE(result.left.evidence.empty());
  EXPECT_EQ(clean_of(result), want);
  EXPECT_EQ(result.left.folders, 0u) << "the reader's folder is left behind";
  // Nothing lands beside the destination, whatever the members are named.
  std::vector<std::string> beside;
  for (const auto& item : fs::directory_iterator(temp.path())) beside.push_back(item.path().filename().string());
  EXPECT_EQ(sorted(beside), (std::vector<std::string>{"OUT", "tool.log"}));
  if (c.reader != nullptr) {
    EXPECT_NE(result.left.origin.find(std::string("\t") + c.reader->label + "\t"), std::string::npos)
        << result.left.origin;
  }
}

TEST_P(SecondReaderCases, WithoutItsReaderWhatOnlyItReadsStaysUnread) {
  const Case& c = GetParam();
  SCOPED_TRACE(std::string(c.archive) + ": " + c.why);
  temp_folder temp("second-reader-missing");
  const unpack_result result =
      unpack(KRONDELL_UNPACK_EXE, archive_path(c.archive), temp.path() / "OUT", {{"PATH", ""}});
  if (c.reader == nullptr) {
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(clean_of(result), wanted(c.archive));
    return;
  }
  EXPECT_NE(result.code, 0);
  EXPECT_NE(clean_of(result), wanted(c.archive));
  // Evidence beside what was unpacked; nothing unpacked says it alone.
  EXPECT_EQ(result.left.evidence.empty(), result.left.clean.empty());
  EXPECT_EQ(result.left.folders, 0u);
}

INSTANTIATE_TEST_SUITE_P(Archives, SecondReaderCases, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case>& archive) { return test_name(archive.param); });

// A fake unar: a shell script on PATH that writes what the case says into
// the folder after -o, and exits with the given status.
void write_fake_unar(const fs::path& folder, const std::string& body) {
  fs::create_directories(folder);
  const fs::path script = folder / "unar";
  write_host_file(script.string(),
                  "#!/bin/sh\n"
                  "out=\n"
                  "while [ $# -gt 0 ]; do [ \"$1\" = -o ] && out=$2; shift; done\n"
                  "cd \"$out\" || exit 9\n" +
                      body);
  fs::permissions(script, fs::perms::owner_all);
}

// The fake's folder first, then the system's for the tools it uses.
std::string fake_path(const temp_folder& temp) {
  return (temp.path() / "bin").string() + ":/usr/bin:/bin";
}

std::string evidence_text(const unpack_result& result) {
  std::string all;
  for (const auto& text : result.left.evidence) all += text;
  return all;
}

TEST(SecondReaderFakes, WhatTheReadersDisagreeOnIsEvidenceNamedInIt) {
  // sc_Rar.solid.rar: libarchive gives its first member (the 15498-byte
  // тест.txt, its name in UTF-8) and stops; the fakes give three files of
  // the listed sizes.
  const std::string sizes_right =
      "head -c 15498 /dev/zero > a; head -c 40372 /dev/zero > b; head -c 45056 /dev/zero > c\n";
  struct Fake {
    const char* name;
    std::string body;
    const char* member;  // named in the evidence
    const char* reason;
  };
  const Fake fakes[] = {
      {"other bytes for libarchive's member", sizes_right, "\xD1\x82\xD0\xB5\xD1\x81\xD1\x82.txt", "disagree on its bytes"},
      {"a member left out", "head -c 40372 /dev/zero > b; head -c 45056 /dev/zero > c\n", "(archive)",
       "disagree on the member list"},
      {"an extra member", sizes_right + "echo extra > d\n", "(archive)", "disagree on the member list"},
      {"other sizes", "head -c 15498 /dev/zero > a; head -c 1 /dev/zero > b; head -c 2 /dev/zero > c\n", "(archive)",
       "of other sizes"},
      {"a failing run", sizes_right + "exit 1\n", "(archive)", "exit status 1"},
      {"a FIFO", "head -c 40372 /dev/zero > b; head -c 45056 /dev/zero > c; mkfifo f\n", "f", "device or FIFO"},
  };
  for (const auto& fake : fakes) {
    SCOPED_TRACE(fake.name);
    temp_folder temp("fake-unar");
    write_fake_unar(temp.path() / "bin", fake.body);
    const unpack_result result = unpack(KRONDELL_UNPACK_EXE, fixture_path("rar/sc_Rar.solid.rar"), temp.path() / "OUT",
                                        {{"PATH", fake_path(temp)}});
    EXPECT_NE(result.code, 0);
    ASSERT_FALSE(result.left.evidence.empty());
    const std::string evidence = evidence_text(result);
    EXPECT_NE(evidence.find(fake.reason), std::string::npos) << evidence;
    EXPECT_NE(evidence.find(fake.member), std::string::npos) << evidence;
    EXPECT_EQ(result.left.folders + result.left.symlinks, 0u);
  }
}

TEST(SecondReaderFakes, ALinkInTheOutputIsKeptAsItsTargetNeverFollowed) {
  // Three entries of the listed sizes, one of them a link to a file
  // outside: the link's text is kept, the file it names is not read. The
  // sizes then differ from the directory's, so the upload is not clean.
  temp_folder temp("fake-unar-link");
  const fs::path outside = temp.path() / "SECRET.TXT";
  write_host_file(outside.string(), "not to be copied into the scratch folder\n");
  write_fake_unar(temp.path() / "bin",
                  "head -c 40372 /dev/zero > b; head -c 45056 /dev/zero > c; ln -s '" + outside.string() + "' a\n");
  const unpack_result result = unpack(KRONDELL_UNPACK_EXE, fixture_path("rar/sc_Rar.solid.rar"), temp.path() / "OUT",
                                      {{"PATH", fake_path(temp)}});
  EXPECT_NE(result.code, 0);
  EXPECT_EQ(result.left.symlinks, 0u);
  for (const auto& item : fs::directory_iterator(temp.path() / "OUT")) {
    if (!fs::is_regular_file(fs::symlink_status(item.path()))) continue;
    EXPECT_EQ(read_host_file(item.path().string()).find("not to be copied"), std::string::npos) << item.path();
  }
}

TEST(SecondReaderFakes, AReaderWhoseFilesMatchTheDirectoryAndLibarchiveIsTaken) {
  // The judgement rests on the archive's directory and on the bytes
  // libarchive gave, not on which program ran.
  temp_folder temp("fake-unar-good");
  write_fake_unar(temp.path() / "bin",
                  "head -c 40372 /dev/zero > b; head -c 45056 /dev/zero > c\n"
                  "cp \"$KRONDELL_TEST_FIRST\" a\n");
  // The first member as libarchive gives it, for the fake to hand back.
  const unpack_result alone =
      unpack(KRONDELL_UNPACK_EXE, fixture_path("rar/sc_Rar.solid.rar"), temp.path() / "ALONE", {{"PATH", ""}});
  ASSERT_EQ(alone.left.clean.size(), 1u);
  fs::path first;
  // Its DOS name may start with '_' (an alias for a name beyond ASCII): the
  // run's own files are the origin record and the evidence.
  for (const auto& item : fs::directory_iterator(temp.path() / "ALONE")) {
    const std::string name = item.path().filename().string();
    if (!name.starts_with("_ORIGIN") && !name.starts_with("_INCMPL")) first = item.path();
  }
  const unpack_result result = unpack(KRONDELL_UNPACK_EXE, fixture_path("rar/sc_Rar.solid.rar"), temp.path() / "OUT",
                                      {{"PATH", fake_path(temp)}, {"KRONDELL_TEST_FIRST", first.string()}});
  EXPECT_EQ(result.code, 0) << evidence_text(result);
  EXPECT_TRUE(result.left.evidence.empty());
  EXPECT_EQ(result.left.clean.size(), 3u);
}

TEST(SecondReaderFakes, AReaderThatHangsIsEndedWithWhatItStartedAndTheArchiveIsNotRead) {
  // The fake notes its input, its arguments and its own and its child's
  // ids, writes a member, and waits for ever on its child; the limit is a
  // second.
  temp_folder temp("fake-unar-hang");
  const fs::path seen = temp.path() / "SEEN";
  fs::create_directories(seen);
  fs::create_directories(temp.path() / "bin");
  const fs::path script = temp.path() / "bin" / "unar";
  write_host_file(script.string(),
                  "#!/bin/sh\n"
                  "readlink /proc/$$/fd/0 > \"$KRONDELL_TEST_SEEN/INPUT\"\n"
                  "printf '%s\\n' \"$@\" > \"$KRONDELL_TEST_SEEN/ARGS\"\n"
                  "out=\n"
                  "while [ $# -gt 0 ]; do [ \"$1\" = -o ] && out=$2; shift; done\n"
                  "head -c 40372 /dev/zero > \"$out/b\"\n"
                  "sleep 600 &\n"
                  "echo $! > \"$KRONDELL_TEST_SEEN/CHILD\"\n"
                  "echo $$ > \"$KRONDELL_TEST_SEEN/READER\"\n"
                  "wait\n");
  fs::permissions(script, fs::perms::owner_all);
  const fs::path archive = fixture_path("rar/sc_Rar.solid.rar");
  const unpack_result result = unpack(
      KRONDELL_UNPACK_EXE, archive, temp.path() / "OUT",
      {{"PATH", fake_path(temp)}, {"KRONDELL_TEST_SEEN", seen.string()}, {"KRONDELL_UNPACK_READER_SECONDS", "1"}});
  // Ended by UNPACK, not by the test's own stop after two minutes.
  EXPECT_GT(result.code, 0);
  EXPECT_FALSE(result.died());
  const std::string evidence = evidence_text(result);
  EXPECT_NE(evidence.find("unar took too long and was ended after 1 s"), std::string::npos) << evidence;
  // libarchive's first member alone: nothing the reader wrote is taken.
  EXPECT_EQ(result.left.clean.size(), 1u);
  EXPECT_EQ(result.left.folders, 0u);
  EXPECT_TRUE(process_ends_within(number_in_file((seen / "READER").string()), 5000));
  EXPECT_TRUE(process_ends_within(number_in_file((seen / "CHILD").string()), 5000));
  EXPECT_EQ(read_host_file((seen / "INPUT").string()), "/dev/null\n");
  const std::string arguments = read_host_file((seen / "ARGS").string());
  EXPECT_NE(arguments.find("--\n"), std::string::npos) << arguments;
  EXPECT_NE(arguments.find("-p\n\n"), std::string::npos) << arguments;
}

// LHARK's -lh7- variant: liblhasa and unar both find a CRC error, so
// nothing of it is ever clean, whoever reads it.
TEST(SecondReaderCases, AnLzhNoReaderDecodesStaysUnreadWithOrWithoutUnar) {
  const fs::path archive = fixture_path("lzh/lh_lhark04d_lh7.lzh");
  for (const bool with_unar : {true, false}) {
    SCOPED_TRACE(with_unar ? "unar on PATH" : "PATH empty");
    if (with_unar && installed(unar_tool()).empty()) continue;
    temp_folder temp("second-reader-lh7");
    const unpack_result result = with_unar ? unpack(KRONDELL_UNPACK_EXE, archive, temp.path() / "OUT")
                                           : unpack(KRONDELL_UNPACK_EXE, archive, temp.path() / "OUT", {{"PATH", ""}});
    EXPECT_NE(result.code, 0);
    EXPECT_TRUE(result.left.clean.empty());
    EXPECT_EQ(result.left.folders, 0u);
    const std::string log = read_host_file((temp.path() / "tool.log").string());
    EXPECT_NE(log.find("CRC error"), std::string::npos) << log;
    if (with_unar) {
      EXPECT_NE(log.find("unar could not unpack it either"), std::string::npos) << log;
    }
  }
}

// liblhasa ends its walk at a header whose checksum is wrong as it does at
// the archive's end: the members behind it are unread, never an archive
// read whole, and with no directory read whole unar's files are not taken.
TEST(SecondReaderCases, AnLzhHeaderLiblhasaStopsAtIsEvidenceWithOrWithoutUnar) {
  // lh_regression_multiple.lzh: five stored members, the second's level-1
  // header at byte 66, its checksum at 67.
  temp_folder temp("second-reader-lzh-header");
  std::string bytes = read_host_file(fixture_path("lzh/lh_regression_multiple.lzh").string());
  ASSERT_GT(bytes.size(), 67u);
  bytes[67] = static_cast<char>(bytes[67] ^ 0xff);
  const fs::path archive = temp.path() / "DAMAGED.LZH";
  write_host_file(archive.string(), bytes);
  for (const bool with_unar : {true, false}) {
    SCOPED_TRACE(with_unar ? "unar on PATH" : "PATH empty");
    if (with_unar && installed(unar_tool()).empty()) continue;
    const fs::path out = temp.path() / (with_unar ? "WITH" : "WITHOUT");
    const unpack_result result = with_unar ? unpack(KRONDELL_UNPACK_EXE, archive, out)
                                           : unpack(KRONDELL_UNPACK_EXE, archive, out, {{"PATH", ""}});
    EXPECT_NE(result.code, 0);
    EXPECT_EQ(result.left.clean.size(), 1u);
    EXPECT_NE(evidence_text(result).find("a damaged header at byte 66"), std::string::npos) << evidence_text(result);
  }
}

TEST(SecondReaderFakes, AnLzhMemberIsTakenOnlyUnderItsOwnNameAndSize) {
  // lh_unlha32_lh2.lzh lists LICENSE.MIT, 2853 bytes, packed by -lh2-,
  // which liblhasa lacks. lh_maclha_224_l2_lh5.lzh lists gpl-2, a stream
  // of 18304 bytes: MacBinary around an 18092-byte data fork.
  const char* const lh2 = "lzh/lh_unlha32_lh2.lzh";
  const char* const mac = "lzh/lh_maclha_224_l2_lh5.lzh";
  struct Fake {
    const char* archive;
    const char* name;
    const char* body;
    bool taken;
    const char* reason;  // in the tool's output when not taken
  };
  const Fake fakes[] = {
      {lh2, "its name and size", "head -c 2853 /dev/zero > LICENSE.MIT\n", true, ""},
      {lh2, "its name in another case", "head -c 2853 /dev/zero > license.mit\n", true, ""},
      {lh2, "a byte short", "head -c 2852 /dev/zero > LICENSE.MIT\n", false, "of other sizes"},
      {lh2, "another name", "head -c 2853 /dev/zero > LICENSE.TXT\n", false, "no file of its name at its size"},
      {lh2, "the member in a folder", "mkdir SUB; head -c 2853 /dev/zero > SUB/LICENSE.MIT\n", false,
       "no file of its name at its size"},
      {mac, "the data fork", "head -c 18092 /dev/zero > gpl-2\n", true, ""},
      {mac, "the whole MacBinary stream", "head -c 18304 /dev/zero > gpl-2\n", false, "of other sizes"},
  };
  for (const auto& fake : fakes) {
    SCOPED_TRACE(std::string(fake.archive) + ": " + fake.name);
    temp_folder temp("fake-unar-lzh");
    write_fake_unar(temp.path() / "bin", fake.body);
    const unpack_result result =
        unpack(KRONDELL_UNPACK_EXE, fixture_path(fake.archive), temp.path() / "OUT", {{"PATH", fake_path(temp)}});
    EXPECT_EQ(result.left.folders, 0u);
    if (fake.taken) {
      EXPECT_EQ(result.code, 0) << evidence_text(result);
      EXPECT_EQ(result.left.clean.size(), 1u);
      continue;
    }
    EXPECT_NE(result.code, 0);
    EXPECT_TRUE(result.left.clean.empty());
    const std::string log = read_host_file((temp.path() / "tool.log").string());
    EXPECT_NE(log.find(fake.reason), std::string::npos) << log;
  }
}

// Other projects' RAR samples (../shared/fixtures/outside/rarfile, ISC):
// two solid RAR 3 archives with comments that unar reads whole, and a RAR
// 1.5 archive with comments inside its headers. Each of its header CRCs
// covers the header up to the comment: libarchive takes the comment in and
// stops ("Header CRC error"); unar reads the headers, the stored member
// and not the packed one. Nothing comes out, so the upload is one unable to
// be decompressed, and the tool's output names both and how far unar got.
TEST(SecondReaderCasesFromShared, RarCommentsAndSolidArchivesOfOtherProjects) {
  KRONDELL_NEED_SHARED_FIXTURES();
  if (installed(unar_tool()).empty()) GTEST_SKIP() << "unar is not installed";
  struct Sample {
    const char* file;
    bool whole;
  };
  const Sample samples[] = {{"rar3-comment-plain.rar", true}, {"unicode.rar", true}, {"rar15-comment.rar", false}};
  for (const auto& sample : samples) {
    SCOPED_TRACE(sample.file);
    const fs::path file = shared_fixtures() / "outside" / "rarfile" / sample.file;
    temp_folder temp("second-reader-outside");
    const unpack_result result = unpack(KRONDELL_UNPACK_EXE, file, temp.path() / "OUT");
    const reader_output theirs = run_reader(unar_tool(), file, temp.path() / "UNAR");
    if (sample.whole) {
      EXPECT_EQ(result.code, 0);
      EXPECT_TRUE(result.left.evidence.empty());
      EXPECT_EQ(clean_of(result), theirs.files);
    } else {
      EXPECT_NE(result.code, 0);
      EXPECT_TRUE(result.left.clean.empty());
      const std::string log = read_host_file((temp.path() / "tool.log").string());
      EXPECT_NE(log.find("Header CRC error"), std::string::npos) << log;
      EXPECT_NE(log.find("unar could not unpack it either"), std::string::npos) << log;
      EXPECT_NE(log.find("1 of the 2 members listed came out at their size"), std::string::npos) << log;
    }
    const unpack_result alone = unpack(KRONDELL_UNPACK_EXE, file, temp.path() / "ALONE", {{"PATH", ""}});
    EXPECT_NE(alone.code, 0);
  }
}

TEST(SecondReaderNames, AMemberLibarchiveCouldNotWriteKeepsItsOwnDosName) {
  // libarchive began TEXT.TXT and BIG.TXT and removed them: 7-Zip's copies
  // take the names, not aliases.
  if (installed(seven_zip_tool()).empty()) GTEST_SKIP() << "7-Zip is not installed";
  temp_folder temp("second-reader-names");
  const unpack_result result = unpack(KRONDELL_UNPACK_EXE, fixture_path("7z/7Z_DEF64.7z"), temp.path() / "OUT");
  EXPECT_EQ(result.code, 0);
  EXPECT_TRUE(fs::is_regular_file(temp.path() / "OUT" / "TEXT.TXT"));
  EXPECT_TRUE(fs::is_regular_file(temp.path() / "OUT" / "BIG.TXT"));
}

TEST(SecondReaderFolder, OneAStoppedRunLeftIsRemovedAndNeverScannedAsMembers) {
  if (installed(unar_tool()).empty()) GTEST_SKIP() << "unar is not installed";
  temp_folder temp("second-reader-leftover");
  const fs::path out = temp.path() / "OUT";
  fs::create_directories(out / "_READERS" / "unar" / "OUT");
  write_host_file((out / "_READERS" / "unar" / "OUT" / "STALE.TXT").string(), "from a run that was stopped\n");
  const unpack_result result = unpack(KRONDELL_UNPACK_EXE, fixture_path("rar/sc_Rar.solid.rar"), out);
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(result.left.folders, 0u);
  EXPECT_EQ(clean_of(result), wanted("rar/sc_Rar.solid.rar"));
}

TEST(SecondReaderLimits, AReaderIsNotStartedWhenItsMembersWouldPassALimit) {
  if (installed(unar_tool()).empty()) GTEST_SKIP() << "unar is not installed";
  temp_folder temp("second-reader-limit");
  const unpack_result result = unpack(KRONDELL_UNPACK_EXE, fixture_path("rar/sc_Rar.solid.rar"), temp.path() / "OUT",
                                      {{"KRONDELL_UNPACK_MAX_BYTES", "60000"}});
  EXPECT_NE(result.code, 0);
  EXPECT_NE(evidence_text(result).find("pass the unpack limit"), std::string::npos) << evidence_text(result);
  EXPECT_LE(result.left.clean_bytes, 60000u);
}

}  // namespace
}  // namespace krondell::test
