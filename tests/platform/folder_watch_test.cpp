// The folder watch over a real folder: what a writer, a rename, a removal
// and the folder's own removal are reported as, each within a bounded wait.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "folder_watch.h"
#include "support/host_files.h"
#include "support/temp_folder.h"

namespace krondell {
namespace {

namespace fs = std::filesystem;
using kind = folder_change::kind;

// The changes that come within a bound, until `enough` says so.
std::vector<folder_change> changes_until(folder_watch& watch,
                                         const std::function<bool(const std::vector<folder_change>&)>& enough) {
  std::vector<folder_change> changes;
  for (int round = 0; round < 100 && !enough(changes); ++round) EXPECT_TRUE(watch.wait(50, changes));
  return changes;
}

bool holds(const std::vector<folder_change>& changes, kind what, const std::string& name) {
  for (const folder_change& change : changes)
    if (change.what == what && change.name == name) return true;
  return false;
}

TEST(FolderWatch, AWriterARenameAndARemovalAreToldOfInOrder) {
  const std::string top = test::make_temp_folder();
  const std::string folder = top + "/uploads";
  fs::create_directories(folder);
  std::string why;
  const auto watch = folder_watch::start({folder}, why);
  ASSERT_NE(watch, nullptr) << why;
  // Linux says when a writer closes a file; Windows only that it changed.
  const bool closes = folder_watch::reports_closes();

  std::FILE* writer = std::fopen((folder + "/game.zip").c_str(), "wb");
  ASSERT_NE(writer, nullptr);
  std::fputs("half", writer);
  std::fflush(writer);
  std::vector<folder_change> seen =
      changes_until(*watch, [](const auto& got) { return holds(got, kind::written, "game.zip"); });
  EXPECT_TRUE(holds(seen, kind::created, "game.zip"));
  EXPECT_TRUE(holds(seen, kind::written, "game.zip"));
  EXPECT_FALSE(holds(seen, kind::closed, "game.zip")) << "not closed yet";
  std::fputs(" and the rest", writer);
  std::fclose(writer);
  if (closes) {
    seen = changes_until(*watch, [](const auto& got) { return holds(got, kind::closed, "game.zip"); });
    EXPECT_TRUE(holds(seen, kind::closed, "game.zip"));
  } else {
    // Whatever the close gave, until a wait brings nothing more.
    for (int round = 0; round < 20; ++round) {
      std::vector<folder_change> more;
      EXPECT_TRUE(watch->wait(100, more));
      if (more.empty()) break;
    }
  }

  test::write_host_file(top + "/outside.zip", "whole");
  fs::rename(top + "/outside.zip", folder + "/moved in.zip");
  fs::remove(folder + "/game.zip");
  seen = changes_until(*watch, [](const auto& got) { return holds(got, kind::removed, "game.zip"); });
  ASSERT_EQ(seen.size(), 2u);
  // Windows tells a file moved in from another folder as one made.
  const kind moved_in = closes ? kind::arrived : seen[0].what == kind::created ? kind::created : kind::arrived;
  EXPECT_EQ(seen[0], (folder_change{moved_in, folder, "moved in.zip"}));
  EXPECT_EQ(seen[1], (folder_change{kind::removed, folder, "game.zip"}));

  fs::create_directory(folder + "/sub");  // folders inside are no uploads
  fs::remove_all(folder);
  // Windows keeps a folder watched open until the watch lets it go: its
  // going is seen at the next look at the board.
  if (closes) {
    seen = changes_until(*watch, [](const auto& got) {
      for (const folder_change& change : got)
        if (change.what == kind::folder_gone) return true;
      return false;
    });
    for (const folder_change& change : seen) EXPECT_NE(change.name, "sub");
    EXPECT_EQ(seen.back().what, kind::folder_gone);
    EXPECT_EQ(seen.back().folder, folder);
  }
  test::remove_host_tree(top);
}

TEST(FolderWatch, AFolderThatIsNoneIsRefusedAndSaid) {
  const std::string top = test::make_temp_folder();
  std::string why;
  EXPECT_EQ(folder_watch::start({top, top + "/missing"}, why), nullptr);
  EXPECT_NE(why.find(top + "/missing"), std::string::npos) << why;
  test::remove_host_tree(top);
}

TEST(FolderWatch, AWaitWithNothingToTellEndsAtItsBound) {
  const std::string top = test::make_temp_folder();
  std::string why;
  const auto watch = folder_watch::start({top}, why);
  ASSERT_NE(watch, nullptr) << why;
  std::vector<folder_change> changes;
  EXPECT_TRUE(watch->wait(0, changes));
  EXPECT_TRUE(watch->wait(20, changes));
  EXPECT_TRUE(changes.empty());
  test::remove_host_tree(top);
}

}  // namespace
}  // namespace krondell
