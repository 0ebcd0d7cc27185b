// How a path is spelled for Windows' wide calls: made absolute and
// normalized by text, then verbatim, so a name's trailing dots and spaces
// reach the file system and "TWIN.ZIP." is never read as "TWIN.ZIP".
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "windows_paths.h"

namespace krondell {
namespace {

std::string drive_folder(char drive) {
  if (drive == 'D') return "D:\\games\\new";
  if (drive == 'E') return "\\\\?\\E:\\deep";
  return {};
}

TEST(WindowsPaths, AbsoluteByTextKeepingEveryNameAsWritten) {
  const struct Case {
    std::string_view path, current, want;
  } cases[] = {
      {"C:\\UP\\TWIN.ZIP.", "C:\\BBS", "C:\\UP\\TWIN.ZIP."},
      {"C:\\UP\\SP.ZIP  ", "C:\\BBS", "C:\\UP\\SP.ZIP  "},
      {"C:\\UP\\two  spaces.zip", "C:\\BBS", "C:\\UP\\two  spaces.zip"},
      {"C:/UP//NEW/./A.ZIP", "C:\\BBS", "C:\\UP\\NEW\\A.ZIP"},
      {"C:\\UP\\OLD\\..\\A.ZIP", "C:\\BBS", "C:\\UP\\A.ZIP"},
      {"C:\\..\\..\\A.ZIP", "C:\\BBS", "C:\\A.ZIP"},  // never above the root
      {"C:\\", "C:\\BBS", "C:\\"},
      {"C:\\UP\\", "C:\\BBS", "C:\\UP"},
      {"TWIN.ZIP.", "C:\\BBS\\UP", "C:\\BBS\\UP\\TWIN.ZIP."},
      {"..\\FILES\\A.ZIP", "C:\\BBS\\UP", "C:\\BBS\\FILES\\A.ZIP"},
      {".", "C:\\BBS", "C:\\BBS"},
      {"\\UP\\A.ZIP", "C:\\BBS", "C:\\UP\\A.ZIP"},
      {"\\UP\\A.ZIP", "\\\\srv\\bbs\\work", "\\\\srv\\bbs\\UP\\A.ZIP"},
      {"c:A.ZIP", "C:\\BBS", "C:\\BBS\\A.ZIP"},  // the current drive's current folder
      {"D:A.ZIP.", "C:\\BBS", "D:\\games\\new\\A.ZIP."},
      {"D:..\\A.ZIP", "C:\\BBS", "D:\\games\\A.ZIP"},
      {"E:x", "C:\\BBS", "E:\\deep\\x"},
      {"F:x", "C:\\BBS", "F:\\x"},  // a drive with no current folder: its root
      {"\\\\srv\\bbs\\UP\\A.ZIP.", "C:\\BBS", "\\\\srv\\bbs\\UP\\A.ZIP."},
      {"//srv/bbs/UP/../A.ZIP", "C:\\BBS", "\\\\srv\\bbs\\A.ZIP"},
      {"\\\\srv\\bbs", "C:\\BBS", "\\\\srv\\bbs"},
      {"\\\\srv\\bbs\\..", "C:\\BBS", "\\\\srv\\bbs"},
      {"A.ZIP", "\\\\?\\C:\\BBS", "C:\\BBS\\A.ZIP"},
      {"A.ZIP", "\\\\?\\UNC\\srv\\bbs\\UP", "\\\\srv\\bbs\\UP\\A.ZIP"},
      {"\\\\?\\C:\\UP\\.\\A.ZIP", "C:\\BBS", "\\\\?\\C:\\UP\\.\\A.ZIP"},  // verbatim: as it is
      {"\\\\.\\pipe\\x", "C:\\BBS", "\\\\.\\pipe\\x"},
      {"", "C:\\BBS", ""},
      {"A.ZIP", "", ""},  // no current folder to take it against
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " in " + std::string(c.current));
    EXPECT_EQ(windows_absolute_path(c.path, c.current, drive_folder), c.want);
  }
}

TEST(WindowsPaths, VerbatimFormOfAnAbsolutePath) {
  const struct Case {
    std::string_view absolute, want;
  } cases[] = {
      {"C:\\UP\\TWIN.ZIP.", "\\\\?\\C:\\UP\\TWIN.ZIP."},
      {"C:\\", "\\\\?\\C:\\"},
      {"\\\\srv\\bbs\\UP\\A.ZIP", "\\\\?\\UNC\\srv\\bbs\\UP\\A.ZIP"},
      {"\\\\?\\C:\\A.ZIP", "\\\\?\\C:\\A.ZIP"},
      {"\\\\.\\pipe\\x", "\\\\.\\pipe\\x"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.absolute);
    EXPECT_EQ(windows_verbatim_path(c.absolute), c.want);
  }
}

}  // namespace
}  // namespace krondell
