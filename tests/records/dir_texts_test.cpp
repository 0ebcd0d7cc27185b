// The texts a watched directory goes by: the one it is watched under, and
// the one a log kept before may name it by (a DIRS.TXT line with '/'
// separators, once watched as that line upper-cased).
#include <gtest/gtest.h>

#include <string>

#include "dir_list.h"

namespace krondell::test {
namespace {

TEST(DirTexts, LogLinesUnderAFormerTextReadAsUnderTheWatchedOne) {
  const former_dir_texts formers = {{"/SRV/UP", "C:\\SRV\\UP"}, {"../FILES", "..\\FILES"}};
  struct line_case {
    const char* name;
    std::string line;
    std::string read;
  };
  const line_case cases[] = {
      {"former text", "/SRV/UP\\GAME.ZIP\n", "C:\\SRV\\UP\\GAME.ZIP\n"},
      {"a piece without its line end", "/SRV/UP\\GAME.ZIP", "C:\\SRV\\UP\\GAME.ZIP"},
      {"former text in lower case", "/srv/up\\game.zip\n", "C:\\SRV\\UP\\game.zip\n"},
      {"relative former text", "../FILES\\A.ARC\n", "..\\FILES\\A.ARC\n"},
      {"the watched text already", "C:\\SRV\\UP\\GAME.ZIP\n", "C:\\SRV\\UP\\GAME.ZIP\n"},
      {"a folder below the former one", "/SRV/UP/OLD\\GAME.ZIP\n", "/SRV/UP/OLD\\GAME.ZIP\n"},
      {"another folder", "/SRV/UPLOADS\\GAME.ZIP\n", "/SRV/UPLOADS\\GAME.ZIP\n"},
      {"no folder", "GAME.ZIP\n", "GAME.ZIP\n"},
      {"the group gap", "\n", "\n"},
      {"too long for a log line so", "/SRV/UP\\" + std::string(70, 'A') + "\n",
       "/SRV/UP\\" + std::string(70, 'A') + "\n"},
      {"just fits", "/SRV/UP\\" + std::string(69, 'A') + "\n", "C:\\SRV\\UP\\" + std::string(69, 'A') + "\n"},
  };
  for (const line_case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(with_watched_text(c.line, formers), c.read);
  }
}

// A line watched under another text is written back as the sysop wrote
// it; its former text is known once, and only when it differs.
TEST(DirTexts, PlanKeepsTheLinesAndTheirFormerTexts) {
  const auto read = [](std::string_view line) -> dir_line_reading {
    if (line == "/srv/up" || line == "/srv/up/") {
      dir_line_reading reading(dir_line_fate::accepted, "C:\\SRV\\UP");
      reading.former = line == "/srv/up" ? "/SRV/UP" : "";  // the other never named it as a DOS path
      return reading;
    }
    if (line == "c:/files") {
      dir_line_reading reading(dir_line_fate::accepted, "C:\\FILES");
      reading.former = "C:/FILES";
      return reading;
    }
    if (line == "c:\\same") {
      dir_line_reading reading(dir_line_fate::accepted, "C:\\SAME");
      reading.former = "C:\\SAME";
      return reading;
    }
    return dir_line_fate::accepted;
  };
  const dir_table_plan plan = plan_dir_table("/srv/up\nc:\\old\n/srv/up/\nc:/files\n/srv/up\nc:\\same\n", read);
  EXPECT_EQ(plan.dirs, (dir_table{"C:\\SRV\\UP", "C:\\OLD", "C:\\SRV\\UP", "C:\\FILES", "C:\\SRV\\UP", "C:\\SAME"}));
  EXPECT_EQ(plan.rewritten, "/srv/up\nC:\\OLD\n/srv/up/\nc:/files\n/srv/up\nc:\\same\n");
  EXPECT_EQ(plan.formers, (former_dir_texts{{"/SRV/UP", "C:\\SRV\\UP"}, {"C:/FILES", "C:\\FILES"}}));
}

}  // namespace
}  // namespace krondell::test
