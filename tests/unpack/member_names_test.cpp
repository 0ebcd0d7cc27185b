// Member names beyond ASCII (a RAR 4 name kept in Unicode beside its code
// page's, a RAR 5 symlink's) are on record as their UTF-8 bytes, escaped,
// never as "(entry N)", as libarchive gave them in the C locale.
#include <gtest/gtest.h>

#include <string>

#include "support/fixtures.h"
#include "support/temp_folder.h"
#include "support/unpack_result.h"

namespace krondell::test {
namespace {

TEST(MemberNames, NamesNotValidInTheirCodePageAreTheirBytes) {
  struct row {
    const char* archive;
    const char* member;  // as the origin record holds it
  };
  const row rows[] = {
      {"rar/sc_Rar.rar", "\t\\xD1\\x82\\xD0\\xB5\\xD1\\x81\\xD1\\x82.txt\t"},  // "тест.txt"
      {"rar/sc_Rar4.rar", "\t\\xD1\\x82\\xD0\\xB5\\xD1\\x81\\xD1\\x82.txt\t"},
      {"rar/la_rar_unicode.rar",
       "\t\\xE8\\xA1\\xA8\\xE3\\x81\\xA0\\xE3\\x82\\x88/\\xE3\\x83\\x95"},  // a link in a folder
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.archive);
    temp_folder temp("member-names");
    const unpack_result result = unpack(KRONDELL_UNPACK_EXE, fixture_path(r.archive), temp.path() / "OUT");
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.left.origin.find("(entry"), std::string::npos) << result.left.origin;
    EXPECT_NE(result.left.origin.find(r.member), std::string::npos) << result.left.origin;
  }
}

}  // namespace
}  // namespace krondell::test
