// Archives made at test time with Debian's arj (every method, garbled,
// multi-volume, behind a self-extractor stub), and a differential against
// `arj x` on them and on the collection's ARJ archives: for every archive
// both read, the multisets of member contents must be the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "arj_test_support.h"
#include "support/fixtures.h"
#include "support/manifest.h"
#include "support/run_program.h"
#include "support/sha256.h"
#include "support/temp_folder.h"

namespace krondell::test {
namespace {

namespace fs = std::filesystem;

// One fixed path serves both have_arj() and run_arj(), so a test that is not skipped starts the
// very program whose presence was checked.
const char* const arj_program = "/usr/bin/arj";

bool have_arj() {
  return fs::exists(arj_program);
}

// Input is null and time is limited to 60 seconds, so a question from arj cannot hang the test
// run. Error output joins standard output in `out`, which callers print when the exit code is not
// 0.
program_result run_arj(const std::vector<std::string>& arguments, const std::string& folder) {
  program_call call;
  call.program = arj_program;
  call.arguments = arguments;
  call.folder = folder;
  call.null_input = true;
  call.timeout_seconds = 60;
  call.out = output_to::capture();
  call.err = output_to::standard_output();
  return run_program(call);
}

// Deterministic contents that reach every part of the coders: text with
// repeats near and far (beyond the 26624-byte window, over several
// Huffman blocks), long runs, bytes that do not compress, and the edges.
std::map<std::string, std::string> member_contents() {
  std::map<std::string, std::string> files;
  std::string text;
  // The number is i * 919 modulo 1000 in effect: 0, 919, 838 and so on. As 919 shares no factor
  // with 1000, all 1000 values come up before the sequence starts again. At about 44 bytes a
  // phrase that is some 44000 bytes, so the same run of numbers recurs only beyond the window,
  // while the fixed words repeat close by.
  for (int i = 0; text.size() < 120000; ++i) {
    text += "Upload " + std::to_string(i * 7919 % 1000) + " of the board, checked and filed; ";
    if (i % 13 == 0) text += "\r\n";
  }
  files["TEXT.TXT"] = text;
  std::string noise;
  std::uint32_t state = 12345;
  for (int i = 0; i < 40000; ++i) {
    // Unsigned arithmetic wraps modulo 2^32, so the sequence is the same on every run and host.
    // The byte comes from bits 23 to 30, because the low bits of such a generator repeat after
    // short periods and would compress.
    state = state * 1103515245U + 12345U;
    noise.push_back(static_cast<char>(state >> 23));
  }
  files["NOISE.BIN"] = noise;
  // The count-and-character constructor keeps the 20000 zero bytes; a string literal would end at
  // the first of them. The runs of 'A' alone are longer than the window.
  files["RUNS.BIN"] = std::string(30000, 'A') + std::string(20000, '\0') + std::string(5000, 'B');
  std::string mixed;
  // Each piece is 17 bytes of noise from a start 11 further on, so neighbouring pieces share 6
  // bytes and give short matches between the repeated words. The last start is 2999 * 11 = 32989,
  // so substr() never comes near the end of the 40000 bytes and each piece is full length.
  for (int i = 0; i < 3000; ++i) mixed += noise.substr(static_cast<std::size_t>(i * 11 % 39000), 17) + "MIXED";
  files["MIXED.BIN"] = mixed;
  files["EMPTY.TXT"] = "";
  files["ONE.TXT"] = "1";
  return files;
}

// Sorting removes the order, which differs between an archive and a folder walk. Duplicates stay,
// so two files with equal contents must also turn up twice on the other side. Names play no part
// in the comparison.
std::vector<std::string> sorted_hashes(const std::vector<std::string>& contents) {
  std::vector<std::string> hashes;
  for (const auto& content : contents) hashes.push_back(sha256_hex(content));
  std::sort(hashes.begin(), hashes.end());
  return hashes;
}

// Every regular file below a folder, as content hashes.
std::vector<std::string> extracted_hashes(const fs::path& folder) {
  std::vector<std::string> contents;
  // The iterator throws if the folder does not exist, so callers first check that the extraction
  // succeeded.
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    if (item.is_regular_file()) contents.push_back(read_host_file(item.path().string()));
  }
  return sorted_hashes(contents);
}

// Members are taken whatever their status, so one that failed to decode adds the hash of its
// partial content and upsets the comparison instead of dropping out unseen.
std::vector<std::string> decoded_hashes(const arj_result& result) {
  std::vector<std::string> contents;
  for (const auto& member : result.members) contents.emplace_back(member.content.begin(), member.content.end());
  return sorted_hashes(contents);
}

// A folder holding the member files, and the archive arj made of them.
struct made_archive {
  temp_folder folder{"arj-made"};
  bytes archive;
};

// The result goes into a parameter because the ASSERT macros work only in functions that return
// void. A failed one leaves this function, not the test that called it.
void make_archive(made_archive& made, const std::vector<std::string>& options) {
  for (const auto& [name, content] : member_contents()) made.folder.write("in/" + name, content);
  std::vector<std::string> arguments{"a"};
  arguments.insert(arguments.end(), options.begin(), options.end());
  // The caller's options come between the command and the common switches, and the input files
  // follow the archive name. They are given with their folder, yet the tests look members up by
  // bare name, which is what -e provides.
  arguments.insert(arguments.end(), {"-y", "-e", made.folder.path("MADE.ARJ")});
  for (const auto& [name, content] : member_contents()) arguments.push_back(made.folder.path("in/" + name));
  const program_result run = run_arj(arguments, made.folder.root());
  ASSERT_EQ(run.exit_code, 0) << run.out;
  // An unreadable file becomes empty bytes here, so the next check reports it as an ordinary
  // failure.
  made.archive = read_host_bytes(made.folder.path("MADE.ARJ")).value_or(bytes{});
  ASSERT_FALSE(made.archive.empty());
}

TEST(DebianArj, EveryMethodDecodesToTheFilesArjPackedAndToWhatArjExtracts) {
  if (!have_arj()) GTEST_SKIP() << "Debian's arj not installed";
  const auto contents = member_contents();
  for (int method = 0; method <= 4; ++method) {
    SCOPED_TRACE("method " + std::to_string(method));
    made_archive made;
    make_archive(made, {"-m" + std::to_string(method)});
    // The 13-byte reads are smaller than the 30 fixed bytes of a first header, so both headers and
    // coded data must be pieced together from several reads.
    for (std::size_t chunk : {std::size_t{65536}, std::size_t{13}}) {
      const arj_result result = read_arj(made.archive, chunk);
      EXPECT_EQ(result.final_status, arj_header_status::end) << to_string(result.final_status);
      ASSERT_EQ(result.members.size(), contents.size());
      for (const auto& member : result.members) {
        SCOPED_TRACE(member.name);
        EXPECT_EQ(member.status, decode_status::ok) << to_string(member.status);
        // Incompressible members and the tiny ones are stored whatever -m says.
        EXPECT_TRUE(member.method == method || member.method == 0) << member.method;
        // Members are matched by name since nothing here fixes the order in which arj stores them.
        const auto input = contents.find(member.name);
        ASSERT_NE(input, contents.end());
        EXPECT_EQ(std::string(member.content.begin(), member.content.end()), input->second);
      }
    }
    // The slash at the end makes arj take the last argument as the target folder rather than as
    // the name of a member to extract.
    const program_result run =
        run_arj({"x", "-y", made.folder.path("MADE.ARJ"), made.folder.path("out") + "/"}, made.folder.root());
    ASSERT_EQ(run.exit_code, 0) << run.out;
    EXPECT_EQ(decoded_hashes(read_arj(made.archive)), extracted_hashes(made.folder.path("out")));
  }
}

TEST(DebianArj, GarbledMembersAreReportedEncryptedAndNeverDecoded) {
  if (!have_arj()) GTEST_SKIP() << "Debian's arj not installed";
  made_archive made;
  make_archive(made, {"-m1", "-gFIXTURE"});
  const arj_result result = read_arj(made.archive);
  EXPECT_EQ(result.final_status, arj_header_status::end);
  // The count shows that encrypted members are still listed. Status matters as well as content:
  // EMPTY.TXT would have no content even if it were decoded, and only `unsupported` shows that it
  // was not.
  ASSERT_EQ(result.members.size(), member_contents().size());
  for (const auto& member : result.members) {
    SCOPED_TRACE(member.name);
    EXPECT_EQ(member.member, arj_member::encrypted);
    EXPECT_EQ(member.status, decode_status::unsupported);
    EXPECT_TRUE(member.content.empty());
  }
}

TEST(DebianArj, MultiVolumePartsAreReportedSplitAndWholeMembersStillRead) {
  if (!have_arj()) GTEST_SKIP() << "Debian's arj not installed";
  temp_folder folder("arj-volumes");
  const auto contents = member_contents();
  // One member must fit whole and the other must not. ONE.TXT is a single byte, while the 40000
  // bytes of NOISE.BIN do not compress and at 15K a volume need three volumes, hence the three
  // cases below.
  folder.write("ONE.TXT", contents.at("ONE.TXT"));
  folder.write("NOISE.BIN", contents.at("NOISE.BIN"));
  const program_result run =
      run_arj({"a", "-v15K", "-y", "-e", folder.path("VOL.ARJ"), folder.path("ONE.TXT"), folder.path("NOISE.BIN")},
              folder.root());
  ASSERT_EQ(run.exit_code, 0) << run.out;

  struct Case {
    const char* volume;
    std::vector<std::string> readable;  // whole members in the volume
    std::size_t split;                  // parts of members spread over volumes
  };
  const Case cases[] = {{"VOL.ARJ", {"ONE.TXT"}, 1}, {"VOL.A01", {}, 1}, {"VOL.A02", {}, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.volume);
    const bytes archive = read_host_bytes(folder.path(c.volume)).value_or(bytes{});
    ASSERT_FALSE(archive.empty());
    const arj_result result = read_arj(archive);
    EXPECT_EQ(result.final_status, arj_header_status::end) << to_string(result.final_status);
    // VOL.A02 is the last volume, with nothing to follow it, so it passes whether or not
    // multi_volume is set. The two before it must have it set.
    EXPECT_TRUE(result.multi_volume || std::string(c.volume) == "VOL.A02");
    std::vector<std::string> readable;
    std::size_t split = 0;
    for (const auto& member : result.members) {
      if (member.member == arj_member::split) {
        ++split;
        EXPECT_EQ(member.status, decode_status::unsupported);
        EXPECT_TRUE(member.content.empty());
      } else {
        EXPECT_EQ(member.status, decode_status::ok);
        readable.push_back(member.name);
      }
    }
    // Comparing the vectors checks names, order and count at once, so for the later volumes any
    // whole member at all is a failure.
    EXPECT_EQ(readable, c.readable);
    EXPECT_EQ(split, c.split);
  }
}

TEST(DebianArj, ArchiveBehindASelfExtractorStubIsFound) {
  if (!have_arj()) GTEST_SKIP() << "Debian's arj not installed";
  made_archive made;
  make_archive(made, {"-m2"});
  // A DOS stub with decoys: header ids with implausible sizes, and one with
  // a plausible size whose CRC does not match.
  bytes stub(20000, 0xCC);
  stub[0] = 'M';
  stub[1] = 'Z';
  // The two bytes after each of these ids are still 0xCC, which gives a size of 0xCCCC, or 52428,
  // far above what a header may have.
  for (std::size_t at : {std::size_t{100}, std::size_t{5000}}) {
    stub[at] = 0x60;
    stub[at + 1] = 0xEA;
  }
  // The size here is 0x0040, or 64, which a header could have. The search must therefore checksum
  // 64 bytes of 0xCC and compare the result with the four 0xCC bytes after them.
  stub[9000] = 0x60;
  stub[9001] = 0xEA;
  stub[9002] = 0x40;
  stub[9003] = 0x00;
  bytes sfx(stub.size() + made.archive.size());
  std::copy(stub.begin(), stub.end(), sfx.begin());
  std::copy(made.archive.begin(), made.archive.end(), sfx.begin() + static_cast<std::ptrdiff_t>(stub.size()));
  // With 4096-byte reads the real header starts 3616 bytes into the fifth read, so the search has
  // to carry on across refills and still count all 20000 stub bytes.
  const arj_result result = read_arj(sfx, 4096);
  EXPECT_EQ(result.final_status, arj_header_status::end) << to_string(result.final_status);
  EXPECT_EQ(result.stub_bytes, stub.size());
  EXPECT_EQ(decoded_hashes(result), decoded_hashes(read_arj(made.archive)));
  EXPECT_EQ(result.members.size(), member_contents().size());
}

// The fixture collection's ARJ archives through this reader and a second one, `extract`
// unpacking an archive into a folder (true when it reports success).
// Archives the second reader cannot fully extract are left out only where
// the reason is listed; a damaged archive must be refused by both.
using extractor = bool (*)(const std::string& archive, const std::string& folder);

void compare_on_fixtures(extractor extract, const std::map<std::string, std::string>& left_out) {
  const manifest_by_archive archives = group_by_archive(rows_under(repository_manifest(formats_manifest), "arj/"));
  std::size_t compared = 0;
  for (const auto& [archive, rows] : archives) {
    if (left_out.count(archive) != 0) continue;
    SCOPED_TRACE(archive);
    const bool damaged = rows.front().expect == "fail";
    const bool all_ok =
        std::all_of(rows.begin(), rows.end(), [](const manifest_row& row) { return row.expect == "ok"; });
    // Archives with encrypted rows are neither all ok nor damaged, and are passed over: the
    // extractors are given no password.
    if (!all_ok && !damaged) continue;
    temp_folder folder("arj-diff");
    const std::string path = fixture_path(archive).string();
    const bool extracted = extract(path, folder.path("out"));
    const arj_result ours = read_arj(read_host_bytes(path).value_or(bytes{}));
    if (damaged) {
      EXPECT_FALSE(extracted);
      continue;
    }
    ASSERT_TRUE(extracted);
    EXPECT_EQ(ours.final_status, arj_header_status::end);
    EXPECT_EQ(decoded_hashes(ours), extracted_hashes(folder.path("out")));
    ++compared;
  }
  // Only archives that went through the whole comparison are counted, so an empty manifest or a
  // filter that drops too much cannot let the test pass.
  EXPECT_GE(compared, 19U);  // all the readable fixtures but those left out
}

bool arj_extract(const std::string& archive, const std::string& folder) {
  // The target folder need not exist yet, so arj is started in its parent.
  return run_arj({"x", "-y", archive, folder + "/"}, fs::path(folder).parent_path().string()).exit_code == 0;
}

bool unar_extract(const std::string& archive, const std::string& folder) {
  program_call call;
  call.program = "/usr/bin/unar";
  // With -f nothing is asked about existing files, and -D adds no enclosing folder. The target
  // follows -o, so it needs no slash at the end as it does for arj.
  call.arguments = {"-q", "-f", "-D", "-o", folder, archive};
  call.null_input = true;
  call.timeout_seconds = 60;
  call.out = output_to::discard();
  call.err = output_to::discard();
  return run_program(call).exit_code == 0;
}

TEST(DebianArj, CollectionArchivesDecodeAsArjExtractsThem) {
  if (!have_arj()) GTEST_SKIP() << "Debian's arj not installed";
  // Only the key is looked up; the text beside it records the reason for whoever edits the list.
  compare_on_fixtures(arj_extract, {
                                       {"arj/cc_long-name.arj", "its member's name is longer than the host allows"},
                                   });
}

TEST(DebianUnar, CollectionArchivesDecodeAsUnarExtractsThem) {
  if (!fs::exists("/usr/bin/unar")) GTEST_SKIP() << "unar not installed";
  // The minimum of 19 compared archives is shared with the arj test, so this run has to reach it
  // with one more archive left out.
  compare_on_fixtures(unar_extract,
                      {
                          {"arj/cc_long-name.arj", "its member's name is longer than the host allows"},
                          {"arj/ARJ_M1.ARJ", "unar stops inside TEXT.TXT; arj, 7z and Deark agree with the input"},
                      });
}

}  // namespace
}  // namespace krondell::test
