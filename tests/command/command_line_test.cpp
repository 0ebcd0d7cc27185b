// COMMAND.COM's reading of a command line: words and redirections.
#include <gtest/gtest.h>

#include "command_line.h"

namespace krondell {
namespace {

TEST(command_line, parse) {
  const struct {
    const char* text;
    std::vector<std::string> words;
    const char* input;
    const char* output;
    bool append;
    const char* error;
  } cases[] = {
      {"", {}, "", "", false, ""},
      {"   \t ", {}, "", "", false, ""},
      {"dir", {"dir"}, "", "", false, ""},
      {"  dir  C:\\UP\\*.*  ", {"dir", "C:\\UP\\*.*"}, "", "", false, ""},
      {"a\tb", {"a", "b"}, "", "", false, ""},
      {"SORT < TOSK.TMP > TOSK2.TMP", {"SORT"}, "TOSK.TMP", "TOSK2.TMP", false, ""},
      {"SORT<TOSK.TMP>TOSK2.TMP", {"SORT"}, "TOSK.TMP", "TOSK2.TMP", false, ""},
      {"SCAN C:\\X /REPORT R.TXT >> C:\\LOG.TXT", {"SCAN", "C:\\X", "/REPORT", "R.TXT"}, "", "C:\\LOG.TXT", true, ""},
      {"prog >>log arg", {"prog", "arg"}, "", "log", true, ""},
      {"> out prog", {"prog"}, "", "out", false, ""},
      {"prog > a > b", {"prog"}, "", "b", false, ""},  // the last one counts
      {"prog >> a > b", {"prog"}, "", "b", false, ""},
      {"prog <in arg<in2", {"prog", "arg"}, "in2", "", false, ""},
      {"prog \"two words\"", {"prog", "\"two", "words\""}, "", "", false, ""},  // quotes are plain text
      {"prog %PATH% $HOME ;&", {"prog", "%PATH%", "$HOME", ";&"}, "", "", false, ""},
      {"prog >", {}, "", "", false, "Syntax error"},
      {"prog <   ", {}, "", "", false, "Syntax error"},
      {"prog >><x", {}, "", "", false, "Syntax error"},
      {"prog > >x", {}, "", "", false, "Syntax error"},
      {"a | b", {}, "", "", false, "Pipes are not supported"},
      {"a|b", {}, "", "", false, "Pipes are not supported"},
      {"prog > out|x", {}, "", "", false, "Pipes are not supported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const command_line line = parse_command_line(c.text);
    EXPECT_EQ(line.error, c.error);
    if (*c.error != '\0') continue;
    EXPECT_EQ(line.words, c.words);
    EXPECT_EQ(line.input, c.input);
    EXPECT_EQ(line.output, c.output);
    EXPECT_EQ(line.append, c.append);
  }
}

}  // namespace
}  // namespace krondell
