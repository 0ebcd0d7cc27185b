// Every kind of upload on a board with the real tools: for each archive
// format an upload holding the test virus is found, a clean one reads clean
// and an encrypted one never does; files of no archive kind are scanned as
// themselves, or passed over with "* SKIP". Archives are made at test time
// with Debian's tools; a format whose tool is missing is skipped.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "hostile_board.h"
#include "support/host_files.h"
#include "support/run_program.h"
#include "support/temp_folder.h"
#include "support/arc_builder.h"
#include "support/arj_decoys.h"
#include "support/fixtures.h"
#include "support/zip_builder.h"
#include "zoo_test_support.h"

namespace krondell::test {
namespace {

namespace fs = std::filesystem;

// The program's full path on PATH, or empty.
std::string on_path(const std::string& program) {
  program_call which;
  which.program = "/bin/sh";
  which.arguments = {"-c", "command -v " + program};
  which.out = output_to::capture();
  const program_result found = run_program(which);
  std::string path = found.out;
  while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
  return found.exit_code == 0 ? path : std::string();
}

// Runs a shell line in `folder`; true when it ended with status 0.
bool shell(const std::string& folder, const std::string& line) {
  program_call call;
  call.program = "/bin/sh";
  call.arguments = {"-c", line};
  call.folder = folder;
  call.out = output_to::discard();
  call.err = output_to::discard();
  return run_program(call).exit_code == 0;
}

struct format_case {
  const char* format;
  const char* program;  // needed to make the sample
  const char* upload;   // the upload's name
  // Makes `upload` in the folder from MEMBER.COM there; %s is the upload.
  const char* make;
};

const format_case formats[] = {
    {"LZH", "lha", "GAME.LZH", "lha a GAME.LZH MEMBER.COM"},
    {"7Z", "7z", "GAME.7Z", "7z a -bd GAME.7Z MEMBER.COM"},
    {"TAR", "tar", "GAME.TAR", "tar cf GAME.TAR MEMBER.COM"},
    {"TGZ", "tar", "GAME.TGZ", "tar czf GAME.TGZ MEMBER.COM"},
    {"TAR.BZ2", "bzip2", "GAME.TBZ", "tar cjf GAME.TBZ MEMBER.COM"},
    {"TAR.XZ", "xz", "GAME.TXZ", "tar cJf GAME.TXZ MEMBER.COM"},
    {"GZ", "gzip", "MEMBER.GZ", "gzip -c MEMBER.COM > MEMBER.GZ"},
    {"ZST", "zstd", "MEMBER.ZST", "zstd -q -c MEMBER.COM > MEMBER.ZST"},
    {"LZ", "lzip", "MEMBER.LZ", "lzip -c MEMBER.COM > MEMBER.LZ"},
    {"Z", "compress", "MEMBER.Z", "compress -c MEMBER.COM > MEMBER.Z"},
    {"CPIO", "cpio", "GAME.CPI", "echo MEMBER.COM | cpio -o -H newc > GAME.CPI 2>/dev/null"},
    {"CAB", "gcab", "GAME.CAB", "gcab -c -z GAME.CAB MEMBER.COM"},
    {"ARJ", "arj", "GAME.ARJ", "arj a -y GAME.ARJ MEMBER.COM"},
    {"ARJ method 4", "arj", "FAST.ARJ", "arj a -y -m4 FAST.ARJ MEMBER.COM"},
    {"ARJ garbled", "arj", "LOCKED.ARJ", "arj a -y -gFIXTURE LOCKED.ARJ MEMBER.COM"},
    {"7Z with AES and encrypted names", "7z", "LOCKED.7Z", "7z a -bd -pFIXTURE -mhe=on LOCKED.7Z MEMBER.COM"},
};

verdict check_upload(const std::string& upload, const std::string& bytes, const std::string& kinds = {},
                     const std::vector<std::string>& tool_environment = {}) {
  board b;
  add_wrapped_real_tools(b, tool_environment);
  b.write_chain();
  b.write_dirs("C:\\UP\r\n");
  b.put("C:\\BBS\\SCANNED\\KRONDELL.001", "");
  if (!kinds.empty()) write_host_file(b.home + "/KINDS.TXT", kinds);
  b.put("C:\\UP\\" + upload, bytes);
  const run_result result = b.run_after_title();
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(sanitizer_reports(b), "");
  return last_verdict(b.sysop_log(), "C:\\UP\\" + upload);
}

TEST(FormatsOnBoard, EachFormatFoundCleanOrNeverClean) {
  for (const format_case& c : formats) {
    SCOPED_TRACE(c.format);
    if (on_path(c.program).empty()) {
      std::cout << "skipped " << c.format << ": no " << c.program << "\n";
      continue;
    }
    const bool encrypted = std::string(c.upload).rfind("LOCKED", 0) == 0;
    for (const bool infected : {true, false}) {
      SCOPED_TRACE(infected ? "holding the test virus" : "clean");
      if (encrypted && !infected) continue;
      const temp_folder work("formats");
      write_host_file(work.path("MEMBER.COM"), infected ? eicar() : std::string("a clean program\n"));
      ASSERT_TRUE(shell(work.root(), c.make)) << c.make;
      const verdict got = check_upload(c.upload, read_host_file(work.path(c.upload)));
      if (encrypted) {
        EXPECT_NE(got, verdict::clean) << verdict_name(got);
      } else {
        EXPECT_EQ(got, infected ? verdict::possible_virus : verdict::clean) << verdict_name(got);
      }
    }
  }
}

// A 7Z that libarchive 3.6.2 cannot decode (Deflate64) is read by 7-Zip,
// UNPACK.EXE's second reader: found or clean as any other; without 7-Zip
// on the tools' PATH it is, as before, an upload unable to be decompressed
// (and retried later), never clean. (The board's run has an empty PATH:
// the tools get the system's here.)
TEST(FormatsOnBoard, WhatOnlyASecondReaderReads) {
  if (on_path("7z").empty() && on_path("7zz").empty()) GTEST_SKIP() << "no 7-Zip to make the sample and read it";
  const std::string seven_zip = on_path("7zz").empty() ? "7z" : "7zz";
  for (const bool infected : {true, false}) {
    SCOPED_TRACE(infected ? "holding the test virus" : "clean");
    const temp_folder work("second-reader");
    write_host_file(work.path("MEMBER.COM"), infected ? eicar() : std::string("a clean program\n"));
    ASSERT_TRUE(shell(work.root(), seven_zip + " a -bd -m0=Deflate64 GAME.7Z MEMBER.COM"));
    const std::string bytes = read_host_file(work.path("GAME.7Z"));
    const verdict got = check_upload("GAME.7Z", bytes, {}, {"PATH=/usr/bin:/bin"});
    EXPECT_EQ(got, infected ? verdict::possible_virus : verdict::clean) << verdict_name(got);
    if (!infected) {
      const verdict alone = check_upload("GAME.7Z", bytes, {}, {"PATH="});
      EXPECT_EQ(alone, verdict::unable) << verdict_name(alone);
    }
  }
}

// The DOS-era archivers no library reads: ZOO (made by the tests' own
// writer, stored and LZD) and PAK (an ARC by another name; the crushed and
// distilled samples of the fixture collection).
TEST(FormatsOnBoard, DosEraArchives) {
  for (const int method : {0, 1}) {
    SCOPED_TRACE(method == 0 ? "ZOO stored" : "ZOO LZD");
    for (const bool infected : {true, false}) {
      const std::string content = infected ? eicar() : std::string("a clean program\n");
      zoo_member member;
      member.short_name = "MEMBER.COM";
      member.method = method;
      member.data = bytes(content.begin(), content.end());
      const bytes archive = zoo_writer().add(member).build();
      EXPECT_EQ(check_upload("GAME.ZOO", std::string(archive.begin(), archive.end())),
                infected ? verdict::possible_virus : verdict::clean);
    }
  }
  const std::string stored_eicar = make_arc({{"MEMBER.COM", eicar()}});
  EXPECT_EQ(check_upload("GAME.PAK", stored_eicar), verdict::possible_virus);
  for (const char* sample : {"pak/ur_license_crushed.pak", "pak/ur_license.pak"}) {
    const fs::path path = fixture_path(sample);
    SCOPED_TRACE(sample);
    ASSERT_TRUE(fs::exists(path));
    EXPECT_EQ(check_upload("LICENSE.PAK", read_host_file(path.string())), verdict::clean);
  }
}

// Self-extractors of other archivers: a DOS program's stub, then the
// archive. The unpacker for the archive's kind takes them, and the program
// itself is scanned too.
TEST(FormatsOnBoard, OtherSelfExtractors) {
  const format_case archivers[] = {
      {"LZH self-extractor", "lha", "GAME.LZH", "lha a GAME.LZH MEMBER.COM"},
      {"ARJ self-extractor", "arj", "GAME.ARJ", "arj a -y GAME.ARJ MEMBER.COM"},
  };
  const std::string stub = "MZ" + std::string(2046, '\x01');
  for (const format_case& c : archivers) {
    SCOPED_TRACE(c.format);
    if (on_path(c.program).empty()) continue;
    for (const bool infected : {true, false}) {
      const temp_folder work("sfx");
      write_host_file(work.path("MEMBER.COM"), infected ? eicar() : std::string("a clean program\n"));
      ASSERT_TRUE(shell(work.root(), c.make)) << c.make;
      const verdict got = check_upload("SETUP.EXE", stub + read_host_file(work.path(c.upload)));
      EXPECT_EQ(got, infected ? verdict::possible_virus : verdict::clean) << verdict_name(got);
    }
  }
}

// A program holding ARJ's two id bytes before a plausible size, as one in a
// few hundred does, is scanned as itself and reads clean; behind the same
// program a real ARJ archive is still unpacked.
TEST(FormatsOnBoard, ArjIdBytesInAProgramMakeNoSelfExtractor) {
  for (const std::uint32_t seed : {1U, 2U, 3U}) {
    SCOPED_TRACE("program " + std::to_string(seed));
    EXPECT_EQ(check_upload("TOOL.EXE", program_with_arj_decoys(seed, 200000)), verdict::clean);
  }
  if (on_path("arj").empty()) return;
  const temp_folder work("arjsfx");
  write_host_file(work.path("MEMBER.COM"), eicar());
  ASSERT_TRUE(shell(work.root(), "arj a -y GAME.ARJ MEMBER.COM"));
  EXPECT_EQ(check_upload("SETUP.EXE", program_with_arj_decoys(1, 200000) + read_host_file(work.path("GAME.ARJ"))),
            verdict::possible_virus);
}

// A sound ZIP listing no file (an end record alone, or folders only) can
// hide nothing: scanned as itself, it reads clean and is recorded. Damaged,
// or with a member only its local records hold, it never reads clean.
TEST(FormatsOnBoard, ZipsListingNoFileReadCleanUnlessDamaged) {
  const std::string end_record_alone = std::string("PK\x05\x06", 4) + std::string(18, '\0');
  const std::string folders = make_zip({{"GAMES/", "", false, false, false}, {"GAMES/DOS/", "", false, false, false}});
  std::string other_local_name = folders;
  other_local_name[layout_of(folders).local[0] + 30] = 'X';
  const std::string hidden = make_zip({{"README.TXT", "a clean text", false, false, false}});
  const std::string local_only = hidden.substr(0, layout_of(hidden).central_offset) + end_record_alone;
  EXPECT_EQ(check_upload("EMPTY.ZIP", end_record_alone), verdict::clean);
  EXPECT_EQ(check_upload("FOLDERS.ZIP", folders), verdict::clean);
  EXPECT_NE(check_upload("FOLDERS.ZIP", other_local_name), verdict::clean);
  EXPECT_NE(check_upload("FOLDERS.ZIP", folders.substr(0, folders.size() - 30)), verdict::clean);
  EXPECT_NE(check_upload("HIDDEN.ZIP", local_only), verdict::clean) << "a member only its local record holds";
}

// A GNU sparse member whose data ends where a hole starts, on a 64 KiB
// boundary: its hole reads as zeros and the upload reads clean; with the
// test virus in its data, it is found.
TEST(FormatsOnBoard, SparseTarMemberEndingInAHole) {
  if (on_path("tar").empty()) GTEST_SKIP() << "no GNU tar";
  for (const bool infected : {false, true}) {
    SCOPED_TRACE(infected ? "holding the test virus" : "clean");
    const temp_folder work("sparse");
    std::string data = infected ? eicar() : std::string("a clean program\n");
    data.resize(65536, ' ');
    write_host_file(work.path("DISK.IMG"), data);
    std::filesystem::resize_file(work.path("DISK.IMG"), 265536);  // a hole where the file system keeps one
    ASSERT_TRUE(shell(work.root(), "tar --format=gnu -cSf DISK.TAR DISK.IMG"));
    const std::string tar = read_host_file(work.path("DISK.TAR"));
    if (tar.size() < 512 || tar[156] != 'S') GTEST_SKIP() << "this file system keeps no holes";
    EXPECT_EQ(check_upload("DISK.TAR", tar), infected ? verdict::possible_virus : verdict::clean);
  }
}

TEST(FormatsOnBoard, FilesOfNoArchiveKind) {
  EXPECT_EQ(check_upload("README.TXT", "just text\r\n"), verdict::clean);
  EXPECT_EQ(check_upload("NOTES.TXT", eicar()), verdict::possible_virus);
  EXPECT_EQ(check_upload("README.TXT", make_zip({{"VIRUS.COM", eicar()}})), verdict::possible_virus)
      << "a ZIP under another name is unpacked as a ZIP";
  EXPECT_EQ(check_upload("NOTES.TXT", eicar(), "* SKIP\r\n"), verdict::none) << "passed over with * SKIP";
  EXPECT_NE(check_upload("GAME.ACE", std::string(7, 'x') + "**ACE**" + eicar()), verdict::clean)
      << "a kind nothing here unpacks never reads clean";
}

}  // namespace
}  // namespace krondell::test
