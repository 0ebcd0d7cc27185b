// The kind of a file, from the text after the first dot of its name.
#include <gtest/gtest.h>

#include "file_kind.h"

namespace krondell::test {
namespace {

// The rows pin the edges of the rule. GAME.ZIP.TXT has no kind because its text after the first
// dot is ZIP.TXT. Dots in folder names do not count, so C:\UP.ZIP\README has none either. Case
// matters, so game.zip is no ZIP.
TEST(FileKind, Table) {
  struct kind_case {
    const char* path;
    bool have_tools;
    FileKind kind;
  };
  const kind_case cases[] = {
      {"C:\\UP\\GAME.ZIP", true, FileKind::zip},      {"C:\\UP\\GAME.ZIP", false, FileKind::none},
      {"C:\\UP\\OLD.ARC", true, FileKind::arc},       {"C:\\UP\\OLD.ARC", false, FileKind::none},
      {"C:\\UP\\PACK.EXE", false, FileKind::exe},     {"C:\\UP\\TOOL.COM", false, FileKind::com},
      {"C:\\UP\\README.TXT", true, FileKind::none},   {"C:\\UP\\NOEXT", true, FileKind::none},
      {"C:\\UP.NEW\\GAME.ZIP", true, FileKind::zip},  {"C:\\UP.ZIP\\README", true, FileKind::none},
      {"C:\\UP\\GAME.ZIP.TXT", true, FileKind::none}, {"C:\\UP\\game.zip", true, FileKind::none},
      {"GAME.ZIP", true, FileKind::zip},              {"C:GAME.COM", true, FileKind::com},
      {"C:/UP.NEW/TOOL.EXE", true, FileKind::exe},    {"C:\\UP\\.ZIP", true, FileKind::zip},
  };
  for (const kind_case& c : cases) {
    SCOPED_TRACE(c.path);
    // One flag sets both tools. PACK.EXE and TOOL.COM keep their kinds without them, while ZIP and
    // ARC fall back to none.
    const tool_set tools{c.have_tools, c.have_tools};
    EXPECT_EQ(file_kind(c.path, tools), c.kind);
  }
}

}  // namespace
}  // namespace krondell::test
