// The sort filter: DOS text in, lines ordered case-blind and stably, CR LF out.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "sort_lines.h"
#include "support/run_program.h"

namespace krondell {
namespace {

struct sort_case {
  const char* name;
  std::string input;
  bool reverse;
  std::string want;
};

TEST(SortFilter, OrdersDosTextAsTheDosFilterDid) {
  const sort_case cases[] = {
      {"case-blind, stable for keys equal but for case", "b\r\nB\r\na\r\nA\r\n", false, "a\r\nA\r\nb\r\nB\r\n"},
      {"a prefix comes first", "ABC\r\nAB\r\nA\r\n", false, "A\r\nAB\r\nABC\r\n"},
      {"lone LF and a last line without newline", "c\nb\na", false, "a\r\nb\r\nc\r\n"},
      {"Ctrl-Z ends the input", "b\r\na\r\n\x1A" "z\r\n", false, "a\r\nb\r\n"},
      {"/R reverses, equal keys keep their order", "a\r\nB\r\nb\r\nc\r\n", true, "c\r\nB\r\nb\r\na\r\n"},
      {"bytes above 127 compare as they are", "\xE9\r\nz\r\n", false, "z\r\n\xE9\r\n"},
      {"a-z fold to A-Z, so '_' sorts after every letter", "_\r\nZ\r\na\r\n", false, "a\r\nZ\r\n_\r\n"},
      {"empty input", "", false, ""},
      {"empty lines sort first", "b\r\n\r\na\r\n", false, "\r\na\r\nb\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sort_dos_text(c.input, c.reverse), c.want);
  }
}

TEST(SortFilter, SortsAMegabyteWithLongLines) {
  std::string input;
  std::string want;
  for (int i = 999; i >= 0; --i) {
    char key[16];
    std::snprintf(key, sizeof key, "%04d", i);
    input += std::string(key) + std::string(1000, 'x') + "\r\n";
  }
  for (int i = 0; i < 1000; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "%04d", i);
    want += std::string(key) + std::string(1000, 'x') + "\r\n";
  }
  EXPECT_EQ(sort_dos_text(input, false), want);
}

TEST(SortFilter, ProgramReadsStandardInputAndWritesStandardOutput) {
#ifdef _WIN32
  GTEST_SKIP() << "a POSIX shell pipeline; the Windows host test pipes SORT.EXE itself";
#endif
  const std::string command = std::string("printf 'b\\na\\n' | ") + KRONDELL_SORT_EXE + " | od -An -c | tr -s ' '";
  test::program_call call;
  call.program = "/bin/sh";
  call.arguments = {"-c", command};
  call.out = test::output_to::capture();
  const test::program_result ran = test::run_program(call);
  ASSERT_TRUE(ran.started);
  EXPECT_EQ(ran.exit_code, 0);
  EXPECT_EQ(ran.out, " a \\r \\n b \\r \\n\n");
}

}  // namespace
}  // namespace krondell
