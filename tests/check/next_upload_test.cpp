// Choosing the next upload as a pure function over folder listings, the
// log and the retry list.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "logged_files.h"
#include "next_file.h"
#include "scanned_log.h"

namespace krondell::test {
namespace {

TEST(NextUpload, ChoiceTable) {
  struct choice_case {
    const char* name;
    // A listing's position is its directory's index in dirs below, so the first one belongs to
    // C:\A.
    std::vector<std::vector<std::string>> listings;  // one per watched directory A, B
    // Entries are joined with nothing between them, so each carries its own newline and a bare
    // "\n" is an empty line.
    std::vector<std::string> log;                    // the log's lines
    // Order matters here: with B's 2.ZIP listed before A's 1.ZIP, the choice is 2.ZIP although A
    // is the earlier directory.
    std::vector<std::string> retries;
    tool_set tools;
    // Empty when nothing is left to choose.
    std::optional<std::string> chosen;
  };
  const tool_set all{true, true};
  const choice_case cases[] = {
      {"the first new file in directory order", {{"C:\\A\\1.ZIP", "C:\\A\\2.ZIP"}, {"C:\\B\\3.ZIP"}}, {}, {}, all,
       "C:\\A\\1.ZIP"},
      {"logged files are passed over", {{"C:\\A\\1.ZIP", "C:\\A\\2.ZIP"}, {}}, {"C:\\A\\1.ZIP\n"}, {}, all,
       "C:\\A\\2.ZIP"},
      {"files of no kind are passed over", {{"C:\\A\\README.TXT"}, {"C:\\B\\TOOL.COM"}}, {}, {}, all,
       "C:\\B\\TOOL.COM"},
      {"an archive without its tool is no kind", {{"C:\\A\\1.ZIP", "C:\\A\\2.ARC"}, {}}, {}, {}, tool_set{false, true},
       "C:\\A\\2.ARC"},
      {"a retried upload waits for every new one", {{"C:\\A\\1.ZIP"}, {"C:\\B\\2.ZIP"}}, {}, {"C:\\A\\1.ZIP"}, all,
       "C:\\B\\2.ZIP"},
      {"of retried uploads, the one listed first", {{"C:\\A\\1.ZIP"}, {"C:\\B\\2.ZIP"}}, {},
       {"C:\\B\\2.ZIP", "C:\\A\\1.ZIP"}, all, "C:\\B\\2.ZIP"},
      {"a line of another directory's group does not count", {{"C:\\A\\1.ZIP"}, {}},
       {"C:\\B\\X.ZIP\n", "\n", "C:\\B\\Y.ZIP\n", "C:\\A\\1.ZIP\n"}, {}, all, std::nullopt},
      {"only the directory's first run of lines counts", {{"C:\\A\\1.ZIP", "C:\\A\\2.ZIP"}, {}},
       {"C:\\A\\1.ZIP\n", "C:\\B\\X.ZIP\n", "C:\\A\\2.ZIP\n"}, {}, all, "C:\\A\\2.ZIP"},
      {"everything logged", {{"C:\\A\\1.ZIP"}, {"C:\\B\\2.ZIP"}}, {"C:\\A\\1.ZIP\n", "\n", "C:\\B\\2.ZIP\n"}, {}, all,
       std::nullopt},
  };
  const dir_table dirs = {"C:\\A", "C:\\B"};
  for (const choice_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<folder_files> folders;
    // The index ties a folder to its directory in the log's index, which is built from dirs in the
    // same order.
    for (std::size_t index = 0; index < c.listings.size(); ++index) folders.push_back({index, c.listings[index]});
    std::string log_text;
    for (const std::string& line : c.log) log_text += line;
    const logged_files logged(dirs, lines_of_text(log_text));
    // The kind comes from the path alone and no content is read, so the listed files need not
    // exist. With tool_set{false, true} 1.ZIP gets no kind and 2.ARC is chosen.
    const kind_of_file by_name = [&c](const std::string& path) { return classified_file{file_kind(path, c.tools)}; };
    const std::optional<upload_candidate> chosen = choose_next_upload(folders, logged, order_of(c.retries), by_name);
    // Fatal on a mismatch, so that past this line a value in chosen means there is one in c.chosen
    // to dereference.
    ASSERT_EQ(chosen.has_value(), c.chosen.has_value());
    if (chosen) {
      EXPECT_EQ(chosen->path, *c.chosen);
    }
  }
}

}  // namespace
}  // namespace krondell::test
