// krondell-upload's command line read whole, as the board made it: the
// name keeps every space, quote form or not, and the C runtime's rules
// still split HOME, SCRATCH and CHAINFILE.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "upload_arguments.h"

namespace krondell {
namespace {

TEST(UploadCommandLine, TheNameKeepsEverySpaceItHas) {
  const struct Case {
    std::string_view line, home, scratch, chain, folder, name;
  } cases[] = {
      // WWIV's line, quoted as the README says: the \" that ends "%2" is the
      // folder's backslash and its closing quote.
      {R"(C:\k\krondell-upload.exe C:\k C:\k\work "C:\bbs\chain.txt" "C:\files\" "two  spaces.zip")",
       R"(C:\k)", R"(C:\k\work)", R"(C:\bbs\chain.txt)", R"(C:\files\)", "two  spaces.zip"},
      {R"(hook H S C "C:\files\" " lead and trail .zip ")", "H", "S", "C", R"(C:\files\)", " lead and trail .zip "},
      {R"(hook H S C "C:\files\" "GAME&(1) 100%!.ZIP")", "H", "S", "C", R"(C:\files\)", "GAME&(1) 100%!.ZIP"},
      // Unquoted: the folder is a word, the name the rest of the line.
      {R"(hook H S C C:\files\ two  spaces.zip)", "H", "S", "C", R"(C:\files\)", "two  spaces.zip"},
      {"hook H S C C:\\files\\ \t MY  GAME.ZIP \t ", "H", "S", "C", R"(C:\files\)", "MY  GAME.ZIP"},
      {R"(hook H S C "C:\my files\" a  b.zip)", "H", "S", "C", R"(C:\my files\)", "a  b.zip"},
      {R"(hook H S C C:\files\ "a  b.zip")", "H", "S", "C", R"(C:\files\)", "a  b.zip"},
      // A name cut short by the end of the line (no closing quote).
      {R"(hook H S C "C:\files\" "a  b.z)", "H", "S", "C", R"(C:\files\)", "a  b.z"},
      // The program's own name quoted, with spaces; the first words quoted.
      {R"("C:\Program Files\k\krondell-upload.exe" "C:\my k" work bbs\chain.txt "C:\f\" x.zip)", R"(C:\my k)",
       "work", R"(bbs\chain.txt)", R"(C:\f\)", "x.zip"},
      {R"(hook "C:\a b"\c S\\ C C:\f\ x)", R"(C:\a b\c)", R"(S\\)", "C", R"(C:\f\)", "x"},
      // Three words: no upload named; a folder with no name names none.
      {R"(hook H S C)", "H", "S", "C", "", ""},
      {"hook H S C   ", "H", "S", "C", "", ""},
      {R"(hook H S C "C:\files\" "")", "H", "S", "C", "", ""},
      {R"(hook H S C C:\files\)", "H", "S", "C", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::string error;
    const auto read = read_upload_command_line(c.line, error);
    ASSERT_TRUE(read.has_value()) << error;
    EXPECT_EQ(read->home, c.home);
    EXPECT_EQ(read->scratch, c.scratch);
    EXPECT_EQ(read->chain, c.chain);
    EXPECT_EQ(read->folder, c.folder);
    EXPECT_EQ(read->name, c.name);
  }
}

TEST(UploadCommandLine, TooFewOrEmptyWordsAreRefused) {
  for (const std::string_view line : {"hook", "hook H S", R"(hook H "" C x y)", R"(hook "" S C)", ""}) {
    SCOPED_TRACE(line);
    std::string error;
    EXPECT_FALSE(read_upload_command_line(line, error).has_value());
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace krondell
