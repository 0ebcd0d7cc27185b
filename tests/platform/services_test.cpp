// The DOS layer's services on their own: what one hears from another it
// was given (the folder listings tell the drive map what they let go of),
// and the environment handed to programs.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "child_environment.h"
#include "drive_map.h"
#include "folder_listings.h"
#include "support/temp_folder.h"

namespace krondell {
namespace {

std::array<std::string, 26> only_drive_c(const std::string& root) {
  std::array<std::string, 26> drives;
  drives['C' - 'A'] = root;
  return drives;
}

// A DOS folder resolved through a listing is resolved anew once the
// listings it came through are let go of or read afresh.
TEST(folder_listings_and_drive_map, letting_go_of_listings_drops_the_resolved_folders) {
  const test::temp_folder tree;
  const std::string folder = tree.mkdir("c/files");
  const struct {
    const char* what;
    void (*let_go)(folder_listings&, const std::string&);
  } cases[] = {
      {"forget_folder", [](folder_listings& listings, const std::string& host) { listings.forget_folder(host); }},
      {"forget_all_folders", [](folder_listings& listings, const std::string&) { listings.forget_all_folders(); }},
      {"begin_fresh_reads", [](folder_listings& listings, const std::string&) { listings.begin_fresh_reads(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    drive_map drives(only_drive_c(tree.path("c")));
    folder_listings listings(drives, {});
    ASSERT_TRUE(listings.listing(folder).readable);
    drives.remember_resolved("C:\\FILES", {folder});
    ASSERT_NE(drives.resolved("C:\\FILES"), nullptr);
    c.let_go(listings, folder);
    EXPECT_EQ(drives.resolved("C:\\FILES"), nullptr);
  }
}

// Another program may have made a drive's folder: once every listing is let
// go of, the drive is asked anew, and not before.
TEST(folder_listings_and_drive_map, a_drive_is_asked_anew_after_another_program_ran) {
  const test::temp_folder tree;
  std::array<std::string, 26> mapped = only_drive_c(tree.mkdir("c"));
  mapped['E' - 'A'] = tree.path("e");
  drive_map drives(mapped);
  std::vector<unsigned> codes;
  drives.set_critical_error_vector([&codes](unsigned, unsigned code, const void*) { codes.push_back(code); });
  folder_listings listings(drives, {});
  EXPECT_FALSE(drives.drive_ready('E'));
  tree.mkdir("e");
  EXPECT_FALSE(drives.drive_ready('e'));
  listings.forget_all_folders();
  EXPECT_TRUE(drives.drive_ready('E'));
  EXPECT_EQ(codes, (std::vector<unsigned>{critical::drive_not_ready, critical::drive_not_ready}));
}

TEST(child_environment, tools_folder_and_set) {
  const struct {
    const char* what;
    std::vector<std::string> given;
    std::string tools;
    std::vector<std::string> entries;
  } cases[] = {
      {"tools set on top", {"PATH=/bin", "KRONDELL_TOOLS=/old"}, "/opt/dos", {"PATH=/bin", "KRONDELL_TOOLS=/opt/dos"}},
      {"no tools folder: as given", {"KRONDELL_TOOLS=/old"}, "", {"KRONDELL_TOOLS=/old"}},
      {"a longer name is another variable", {"KRONDELL_TOOLSX=1"}, "/t", {"KRONDELL_TOOLSX=1", "KRONDELL_TOOLS=/t"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(child_environment(c.given, c.tools).entries(), c.entries);
  }

  child_environment environment({"PATH=/bin", "PATHX=1", "EMPTY="}, "");
  EXPECT_EQ(environment.variable("PATH"), "/bin");
  EXPECT_EQ(environment.variable("EMPTY"), "");
  EXPECT_EQ(environment.variable("PAT"), std::nullopt);
  environment.set_variable("PATH", "/usr/bin");
  environment.set_variable("PATHX", std::nullopt);
  EXPECT_EQ(environment.entries(), (std::vector<std::string>{"EMPTY=", "PATH=/usr/bin"}));
}

}  // namespace
}  // namespace krondell
