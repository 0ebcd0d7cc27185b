// UNPACK.EXE on CP/M Squeezed files made here (support/squeeze_builder.h):
// each decoded under its original name, compared with what The
// Unarchiver's unar makes of it where it is installed; a damaged one,
// a wrong checksum or a file cut before its end code leaves evidence; a
// header that does not check is no Squeezed file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive_kind.h"
#include "support/host_files.h"
#include "support/run_program.h"
#include "support/sha256.h"
#include "support/squeeze_builder.h"
#include "support/temp_folder.h"
#include "support/unpack_result.h"

namespace krondell::test {
namespace {

std::string cpm_text(std::size_t lines) {
  std::string text;
  for (std::size_t i = 0; i < lines; ++i) text += "Line " + std::to_string(i) + " of a CP/M text.\r\n";
  return text + std::string(300, ' ') + std::string(5, '\x90') + "\x1a";
}

TEST(Squeezed, HeaderChecks) {
  const std::string good = squeezed("README.DOC", "hello\r\n");
  struct row {
    const char* what;
    std::string bytes;
    bool squeezed;
  };
  std::string bad_link = good;
  bad_link[4 + 11 + 2] = 0x7f;  // the first node's first link, far past the tree
  const row rows[] = {
      {"made here", good, true},
      {"no name", std::string("\x76\xff\x00\x00\x00\x00\x00", 7), false},
      {"a name with control bytes", squeezed("A\x01.DOC", "x"), false},
      {"no NUL after the name", std::string("\x76\xff\x00\x00") + std::string(300, 'A'), false},
      {"a link past the tree", bad_link, false},
      {"other magic", "\x76\xfe" + good.substr(2), false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    const std::vector<std::uint8_t> bytes(r.bytes.begin(), r.bytes.end());
    squeezed_header header;
    EXPECT_EQ(read_squeezed_header(bytes, header), r.squeezed);
    EXPECT_EQ(detect_archive_kind(bytes, bytes.size()) == archive_kind::squeezed, r.squeezed);
  }
}

TEST(Squeezed, UnpackedUnderItsNameAsUnarReadsIt) {
  const std::vector<std::string> contents = {cpm_text(2000), "", "x", std::string(70000, '\x90'),
                                             random_bytes(40000, 7)};
  for (std::size_t i = 0; i < contents.size(); ++i) {
    SCOPED_TRACE("content " + std::to_string(i));
    temp_folder temp("squeezed");
    write_host_file(temp.path("GAME.DQC"), squeezed("GAME.DOC", contents[i]));
    const unpack_result result = unpack(KRONDELL_UNPACK_EXE, temp.path("GAME.DQC"), temp.path() / "OUT");
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.left.clean, std::vector<std::string>{sha256_hex(contents[i])});
    EXPECT_TRUE(result.left.evidence.empty());
    EXPECT_NE(result.left.origin.find("GAME.DOC\tsqueezed\t" + std::to_string(contents[i].size())), std::string::npos)
        << result.left.origin;
    // unar reads past a stream of a byte or two ("more data than was available").
    if (contents[i].size() < 16) continue;
    program_call unar;
    unar.program = "/bin/sh";
    unar.arguments = {"-c", "command -v unar >/dev/null || exit 77; unar -q -o UNAR GAME.DQC"};
    unar.folder = temp.root();
    unar.out = output_to::discard();
    unar.err = output_to::discard();
    const int status = run_program(unar).exit_code;
    if (status == 77) continue;  // The Unarchiver is not installed
    ASSERT_EQ(status, 0);
    EXPECT_EQ(read_host_file(temp.path("UNAR/GAME.DOC")), contents[i]);
  }
}

TEST(Squeezed, DamageIsEvidence) {
  const std::string text = cpm_text(500);
  const std::string good = squeezed("GAME.DOC", text);
  std::string wrong_sum = good;
  wrong_sum[2] = static_cast<char>(wrong_sum[2] ^ 1);
  std::string flipped = good;
  flipped[good.size() / 2] = static_cast<char>(flipped[good.size() / 2] ^ 0x10);
  struct row {
    const char* what;
    std::string bytes;
  };
  const row rows[] = {
      {"its checksum wrong", wrong_sum},
      {"a bit of its data changed", flipped},
      {"cut before its end code", good.substr(0, good.size() - 40)},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    temp_folder temp("squeezed-bad");
    write_host_file(temp.path("GAME.DQC"), r.bytes);
    const unpack_result result = unpack(KRONDELL_UNPACK_EXE, temp.path("GAME.DQC"), temp.path() / "OUT");
    EXPECT_NE(result.code, 0);
    EXPECT_TRUE(result.left.clean.empty());
  }
}

}  // namespace
}  // namespace krondell::test
