// DOS paths over host folders: parsing, the drive map, resolution and the
// file services that take a path.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>

#include "dos_fixture.h"
#include "dos_names.h"
#include "dos_paths.h"
#include "host_paths.h"

namespace krondell {
namespace {

using test::dos_fixture;

// Tests that set up their own drive map.
class drive_test : public dos_fixture {};

TEST(host_paths, within_a_root_and_below_it) {
  const struct {
    std::string_view path, root;
    bool within;
    std::vector<std::string> below;
  } cases[] = {
      {"/srv/bbs", "/srv/bbs", true, {}},
      {"/srv/bbs/up/new", "/srv/bbs", true, {"up", "new"}},
      {"/srv/bbsx", "/srv/bbs", false, {}},  // a longer name is no folder below
      {"/srv", "/srv/bbs", false, {}},
      {"/srv/bbs", "/", true, {"srv", "bbs"}},
      {"/", "/", true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " in " + std::string(c.root));
    EXPECT_EQ(host::is_within(c.path, c.root), c.within);
    if (c.within) {
      EXPECT_EQ(host::components_below(c.path, c.root), c.below);
    }
  }
}

TEST(host_paths, join_and_take_apart) {
  EXPECT_EQ(host::join_path("/srv", "bbs"), "/srv/bbs");
  EXPECT_EQ(host::join_path("/", "bbs"), "/bbs");
  EXPECT_EQ(host::join_path("", "bbs"), "bbs");
  EXPECT_EQ(host::join_path("/srv", ""), "/srv");
  EXPECT_EQ(host::join_path("/srv", std::vector<std::string>{"bbs", "up"}), "/srv/bbs/up");
  EXPECT_EQ(host::join_path("", std::vector<std::string>{}), "/");
  EXPECT_EQ(host::split_path("//srv//bbs/"), (std::vector<std::string>{"srv", "bbs"}));
  EXPECT_EQ(host::parent_folder("/srv/bbs"), "/srv");
  EXPECT_EQ(host::parent_folder("/srv"), "/");
  EXPECT_EQ(host::parent_folder("name"), ".");
  EXPECT_EQ(host::last_component("/srv/bbs"), "bbs");
  EXPECT_EQ(host::last_component("name"), "name");
  EXPECT_EQ(host::without_trailing_separators("/srv/bbs//"), "/srv/bbs");
  EXPECT_EQ(host::without_trailing_separators("/"), "/");
  EXPECT_TRUE(host::is_absolute_path("/srv"));
  EXPECT_FALSE(host::is_absolute_path("srv/bbs"));
  EXPECT_FALSE(host::is_absolute_path(""));
}

TEST(dos_paths, parse) {
  const struct {
    const char* text;
    char drive;
    bool rooted;
    std::vector<std::string> components;
    bool trailing;
  } cases[] = {
      {"GAME.ZIP", 0, false, {"GAME.ZIP"}, false},
      {"C:\\UP\\GAME.ZIP", 'C', true, {"UP", "GAME.ZIP"}, false},
      {"c:/up/game.zip", 'C', true, {"up", "game.zip"}, false},
      {"\\UP\\\\\\GAME.ZIP", 0, true, {"UP", "GAME.ZIP"}, false},
      {"/UP//GAME.ZIP", 0, true, {"UP", "GAME.ZIP"}, false},
      {"UP\\", 0, false, {"UP"}, true},
      {"UP/", 0, false, {"UP"}, true},
      {"C:", 'C', false, {}, false},
      {"C:\\", 'C', true, {}, false},
      {"C:UP", 'C', false, {"UP"}, false},
      {"..\\.\\X", 0, false, {"..", ".", "X"}, false},
      {"1:X", 0, false, {"1:X"}, false},
      {"", 0, false, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const parsed_path parsed = parse_dos_path(c.text);
    EXPECT_EQ(parsed.drive, c.drive);
    EXPECT_EQ(parsed.rooted, c.rooted);
    EXPECT_EQ(parsed.components, c.components);
    EXPECT_EQ(parsed.trailing_separator, c.trailing);
  }
}

TEST(dos_paths, drive_map) {
  const struct {
    const char* text;
    std::vector<std::pair<char, std::string>> mapped;
  } cases[] = {
      {"", {{'C', "/"}}},
      {"C=/srv/bbs;A=/media/floppy", {{'C', "/srv/bbs"}, {'A', "/media/floppy"}}},
      {"c=/srv/bbs/", {{'C', "/srv/bbs"}}},
      {"D=/data", {{'D', "/data"}}},  // C: is not mapped then
      {"C=relative", {{'C', "/"}}},   // nothing valid: the default
      {"C=/x;;junk;Q=/q", {{'C', "/x"}, {'Q', "/q"}}},
      {"C=/", {{'C', "/"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto drives = parse_drive_map(c.text);
    std::array<std::string, 26> expected;
    for (const auto& [letter, root] : c.mapped) expected[letter - 'A'] = root;
    EXPECT_EQ(drives, expected);
  }
}

TEST_F(drive_test, unset_drive_map_maps_c_to_host_root) {
  tree.put("c/bbs/file.txt");
  c_root = tree.mkdir("c");
  env.unset("KRONDELL_DRIVES");
  env.set("KRONDELL_TOOLS", tree.mkdir("tools"));
  env.chdir(tree.root());
  dos_system plain(dos_settings_from_environment());
  EXPECT_EQ(plain.drives().drive_root('C'), "/");
  EXPECT_EQ(plain.drives().current_drive(), 'C');
  EXPECT_TRUE(file_exists(plain, "C:" + c_root + "/BBS/FILE.TXT"));
  EXPECT_TRUE(file_exists(plain, c_root + "\\bbs\\file.txt"));
}

TEST_F(drive_test, current_drive_is_the_longest_match) {
  const std::string deep = tree.mkdir("c/bbs/deep");
  const std::string other = tree.mkdir("other");
  const struct {
    std::string drives;
    std::string current;
    char drive;
  } cases[] = {
      {"C=" + tree.path("c"), deep, 'C'},
      {"C=" + tree.path("c") + ";D=" + tree.path("c/bbs"), deep, 'D'},
      {"D=" + tree.path("c/bbs") + ";C=" + tree.path("c"), deep, 'D'},
      {"D=" + tree.path("c/bbs") + ";C=" + tree.path("c"), tree.path("c"), 'C'},
      {"E=" + tree.path("c/bb"), deep, 'C'},  // a prefix of a name is no match
      {"E=" + tree.path("c"), other, 'C'},
      {"E=/", other, 'E'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.drives + " in " + c.current);
    EXPECT_EQ(start(c.drives, c.current).drives().current_drive(), c.drive);
  }
}

// The tree every resolution case runs in: drive C: with a long-named
// folder, D: beside it, E: mapped to a missing folder.
class resolve_test : public dos_fixture {
protected:
  void SetUp() override {
    tree.put("c/bbs/readme.txt", "r");
    tree.put("c/bbs/GAME.ZIP", "g");
    tree.put("c/bbs/transfer-area/up.zip", "u");
    tree.put("c/top.txt", "t");
    tree.put("d/x.txt", "x");
    start("C=" + tree.path("c") + ";D=" + tree.path("d") + ";E=" + tree.path("missing"), tree.path("c/bbs"));
  }
};

TEST_F(resolve_test, resolution_table) {
  const std::string c = tree.path("c");
  const std::string alias = alias_name("transfer-area", 1);
  const struct {
    std::string path;
    resolve_status status;
    std::string host;  // host path of the result, when found or missing
  } cases[] = {
      {"readme.txt", resolve_status::found, c + "/bbs/readme.txt"},
      {"README.TXT", resolve_status::found, c + "/bbs/readme.txt"},
      {"ReadMe.Txt", resolve_status::found, c + "/bbs/readme.txt"},
      {"game.zip", resolve_status::found, c + "/bbs/GAME.ZIP"},
      {"C:\\BBS\\README.TXT", resolve_status::found, c + "/bbs/readme.txt"},
      {"C:README.TXT", resolve_status::found, c + "/bbs/readme.txt"},
      {"\\BBS\\README.TXT", resolve_status::found, c + "/bbs/readme.txt"},
      {"/bbs/readme.txt", resolve_status::found, c + "/bbs/readme.txt"},
      {"\\TOP.TXT", resolve_status::found, c + "/top.txt"},
      {"C:\\\\BBS\\\\\\README.TXT", resolve_status::found, c + "/bbs/readme.txt"},
      {"C:/BBS//README.TXT", resolve_status::found, c + "/bbs/readme.txt"},
      {"C:\\BBS\\.\\README.TXT", resolve_status::found, c + "/bbs/readme.txt"},
      {"C:\\BBS\\..\\BBS\\README.TXT", resolve_status::found, c + "/bbs/readme.txt"},
      {"..\\TOP.TXT", resolve_status::found, c + "/top.txt"},
      {".\\README.TXT", resolve_status::found, c + "/bbs/readme.txt"},
      {"C:\\BBS\\TRANSFER-AREA\\UP.ZIP", resolve_status::found, c + "/bbs/transfer-area/up.zip"},
      {"C:\\BBS\\Transfer-Area\\up.zip", resolve_status::found, c + "/bbs/transfer-area/up.zip"},
      {"C:\\BBS\\" + alias + "\\UP.ZIP", resolve_status::found, c + "/bbs/transfer-area/up.zip"},
      {"C:\\BBS\\TRANSFER-AREA", resolve_status::found, c + "/bbs/transfer-area"},
      {"C:\\BBS\\.", resolve_status::found, c + "/bbs"},
      {"C:\\BBS\\TRANSFER-AREA\\..", resolve_status::found, c + "/bbs"},
      {"D:\\X.TXT", resolve_status::found, tree.path("d") + "/x.txt"},
      {"d:x.txt", resolve_status::found, tree.path("d") + "/x.txt"},  // a drive that is not current: its root
      // The last component missing: created as given.
      {"New File.Txt", resolve_status::missing, c + "/bbs/New File.Txt"},
      {"C:\\BBS\\TRANSFER-AREA\\NEW.ZIP", resolve_status::missing, c + "/bbs/transfer-area/NEW.ZIP"},
      {"D:\\NEW", resolve_status::missing, tree.path("d") + "/NEW"},
      // Failures.
      {"C:\\NOPE\\X", resolve_status::not_found, ""},
      {"C:\\BBS\\README.TXT\\X", resolve_status::not_found, ""},
      {"C:\\BBS\\", resolve_status::bad_path, ""},
      {"C:\\BBS/", resolve_status::bad_path, ""},
      {"README.TXT\\", resolve_status::bad_path, ""},
      {"C:\\", resolve_status::bad_path, ""},
      {"C:\\..", resolve_status::bad_path, ""},
      {"C:\\..\\TOP.TXT", resolve_status::bad_path, ""},
      {"..\\..\\TOP.TXT", resolve_status::bad_path, ""},
      {"C:\\BBS\\..\\..\\X", resolve_status::bad_path, ""},
      {"F:\\X", resolve_status::no_drive, ""},
      {"Z:X", resolve_status::no_drive, ""},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.path);
    const resolved_path resolved = resolve_dos_path(*dos, test_case.path);
    EXPECT_EQ(resolved.status, test_case.status);
    if (!test_case.host.empty()) {
      EXPECT_EQ(resolved.host_path(), test_case.host);
    }
    EXPECT_EQ(resolved.entry != nullptr, test_case.status == resolve_status::found);
  }
  EXPECT_TRUE(critical_codes.empty());
}

TEST_F(resolve_test, missing_drive_folder_is_not_ready) {
  EXPECT_EQ(resolve_dos_path(*dos, "E:\\X").status, resolve_status::not_ready);
  EXPECT_EQ(critical_codes, std::vector<unsigned>{critical::drive_not_ready});
  EXPECT_FALSE(file_exists(*dos, "E:\\X"));
  EXPECT_FALSE(create_directory(*dos, "E:\\X"));
  EXPECT_EQ(critical_codes.size(), 3u);
  for (const unsigned code : critical_codes) EXPECT_EQ(code, 2u);
}

TEST_F(resolve_test, unmapped_drive_raises_no_critical_error) {
  EXPECT_FALSE(file_exists(*dos, "F:\\X"));
  EXPECT_FALSE(create_directory(*dos, "F:\\X"));
  std::string host;
  EXPECT_FALSE(dos_to_host_path(*dos, "F:\\X", host));
  EXPECT_TRUE(critical_codes.empty());
}

TEST_F(drive_test, unreadable_drive_folder_is_not_ready) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  const std::string locked = tree.mkdir("locked");
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  start("C=" + tree.path("c") + ";L=" + locked);
  EXPECT_FALSE(file_exists(*dos, "L:\\X"));
  EXPECT_EQ(critical_codes, std::vector<unsigned>{critical::drive_not_ready});
}

TEST_F(resolve_test, drive_root_as_host_path) {
  std::string host;
  ASSERT_TRUE(dos_to_host_path(*dos, "D:", host));
  EXPECT_EQ(host, tree.path("d"));
  ASSERT_TRUE(dos_to_host_path(*dos, "C:\\BBS\\NEW.TXT", host));
  EXPECT_EQ(host, tree.path("c/bbs/NEW.TXT"));
  EXPECT_FALSE(dos_to_host_path(*dos, "C:\\NOPE\\NEW.TXT", host));
}

TEST_F(resolve_test, create_directory_and_file_exists) {
  EXPECT_FALSE(file_exists(*dos, "C:\\BBS\\WORK"));
  ASSERT_TRUE(create_directory(*dos, "C:\\BBS\\WORK"));
  EXPECT_TRUE(file_exists(*dos, "C:\\BBS\\WORK"));
  EXPECT_TRUE(file_exists(*dos, "work"));
  struct stat st {};
  ASSERT_EQ(stat(tree.path("c/bbs/WORK").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_FALSE(create_directory(*dos, "C:\\BBS\\WORK"));       // exists
  EXPECT_FALSE(create_directory(*dos, "C:\\BBS\\README.TXT"));  // a file has the name
  EXPECT_FALSE(create_directory(*dos, "C:\\NOPE\\WORK"));
  EXPECT_FALSE(create_directory(*dos, "C:\\BBS\\"));
  ASSERT_TRUE(create_directory(*dos, "C:\\BBS\\WORK\\INNER"));
  EXPECT_TRUE(file_exists(*dos, "C:\\BBS\\WORK\\INNER"));
}

TEST_F(resolve_test, delete_file_refuses_read_only_folders_and_missing) {
  const std::string locked = tree.put("c/bbs/locked.txt", "keep");
  ASSERT_EQ(chmod(locked.c_str(), 0444), 0);
  dos->listings().forget_all_folders();
  EXPECT_FALSE(delete_file(*dos, "C:\\BBS\\LOCKED.TXT"));  // refused even as root
  EXPECT_TRUE(test::host_exists(locked));
  EXPECT_FALSE(delete_file(*dos, "C:\\BBS\\TRANSFER-AREA"));
  EXPECT_TRUE(test::host_exists(tree.path("c/bbs/transfer-area")));
  EXPECT_FALSE(delete_file(*dos, "C:\\BBS\\NOPE.TXT"));
  EXPECT_FALSE(delete_file(*dos, "F:\\X"));

  ASSERT_TRUE(delete_file(*dos, "C:\\BBS\\README.TXT"));
  EXPECT_FALSE(test::host_exists(tree.path("c/bbs/readme.txt")));
  EXPECT_FALSE(file_exists(*dos, "C:\\BBS\\README.TXT"));
  EXPECT_FALSE(delete_file(*dos, "C:\\BBS\\README.TXT"));
}

TEST_F(resolve_test, delete_file_refuses_hidden_and_system) {
  tree.put("c/bbs/.secret", "s");
  ASSERT_EQ(mkfifo(tree.path("c/bbs/pipe").c_str(), 0666), 0);
  dos->listings().forget_all_folders();
  EXPECT_FALSE(delete_file(*dos, "C:\\BBS\\.secret"));
  EXPECT_FALSE(delete_file(*dos, "C:\\BBS\\PIPE"));
  EXPECT_TRUE(test::host_exists(tree.path("c/bbs/.secret")));
  EXPECT_TRUE(test::host_exists(tree.path("c/bbs/pipe")));
}

// A host file whose 8.3 name lost its DOS name to a twin must not answer to
// that name: a new upload could otherwise take the name of a checked file.
TEST_F(resolve_test, burned_name_names_no_file) {
  tree.put("c/bbs/readme.txt", "old");
  ASSERT_TRUE(file_exists(*dos, "C:\\BBS\\README.TXT"));
  tree.put("c/bbs/README.TXT", "newcomer");
  dos->listings().forget_all_folders();
  EXPECT_FALSE(file_exists(*dos, "C:\\BBS\\README.TXT"));
  EXPECT_FALSE(file_exists(*dos, "C:\\BBS\\readme.txt"));
  // Each is still reachable under its alias.
  const resolved_path old_file = resolve_dos_path(*dos, "C:\\BBS\\" + alias_name("readme.txt", 1));
  ASSERT_EQ(old_file.status, resolve_status::found);
  EXPECT_EQ(old_file.name, "readme.txt");
  const resolved_path new_file = resolve_dos_path(*dos, "C:\\BBS\\" + alias_name("README.TXT", 1));
  ASSERT_EQ(new_file.status, resolve_status::found);
  EXPECT_EQ(new_file.name, "README.TXT");
}

TEST_F(resolve_test, long_names_differing_in_case_need_their_own_spelling) {
  tree.put("c/bbs/My Game.zip", "one");
  tree.put("c/bbs/MY GAME.ZIP", "two");
  dos->listings().forget_all_folders();
  EXPECT_EQ(resolve_dos_path(*dos, "C:\\BBS\\My Game.zip").name, "My Game.zip");
  EXPECT_EQ(resolve_dos_path(*dos, "C:\\BBS\\MY GAME.ZIP").name, "MY GAME.ZIP");
  EXPECT_EQ(resolve_dos_path(*dos, "C:\\BBS\\my game.zip").status, resolve_status::missing);
}

TEST_F(resolve_test, newcomer_named_like_an_alias_takes_nothing) {
  tree.put("c/bbs/My Game.zip", "checked");
  const std::string alias = alias_name("My Game.zip", 1);
  const resolved_path before = resolve_dos_path(*dos, "C:\\BBS\\" + alias);
  ASSERT_EQ(before.status, resolve_status::found);
  EXPECT_EQ(before.name, "My Game.zip");

  // A new upload arrives under the name the checked file showed as.
  std::string lower = alias;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  for (const std::string& newcomer : {alias, lower}) {
    SCOPED_TRACE(newcomer);
    const std::string path = tree.put("c/bbs/" + newcomer, "new");
    dos->listings().forget_all_folders();
    const resolved_path after = resolve_dos_path(*dos, "C:\\BBS\\" + alias);
    EXPECT_NE(after.status, resolve_status::found) << after.name;
    unlink(path.c_str());
  }
}

}  // namespace
}  // namespace krondell
