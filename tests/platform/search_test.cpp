// Directory search: Find First / Find Next over host folders.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "dir_search.h"
#include "dos_fixture.h"
#include "dos_names.h"
#include "dos_paths.h"
#include "text_file.h"

namespace krondell {
namespace {

using test::dos_fixture;

// Tests that lay out their own folder.
class folder_search_test : public dos_fixture {};

std::vector<std::string> list_all(dos_system& dos, const std::string& pattern, std::uint8_t attributes) {
  std::vector<std::string> names;
  find_record record;
  for (int found = find_first(dos, record, pattern, attributes); found == 0; found = find_next(dos, record))
    names.emplace_back(record.name);
  return names;
}

using names = std::vector<std::string>;

class search_test : public dos_fixture {
protected:
  void SetUp() override {
    tree.put("c/up/game.zip");
    tree.put("c/up/README");
    tree.put("c/up/notes.txt");
    tree.put("c/up/My Game.zip");
    tree.mkdir("c/up/sub");
    tree.mkdir("c/up/Long Folder");
    const std::string locked = tree.put("c/up/locked.txt");
    chmod(locked.c_str(), 0444);
    start();
  }
};

TEST_F(search_test, patterns_and_attributes) {
  const std::string game = alias_name("My Game.zip", 1);
  const std::string folder = alias_name("Long Folder", 1);
  const struct {
    const char* pattern;
    std::uint8_t attributes;
    names expected;
  } cases[] = {
      {"C:\\UP\\*.*", 0x00, {"GAME.ZIP", "LOCKED.TXT", game, "NOTES.TXT", "README"}},
      {"C:\\UP\\*.*", 0x10, {"GAME.ZIP", "LOCKED.TXT", folder, game, "NOTES.TXT", "README", "SUB"}},
      {"C:\\UP\\*.ZIP", 0x00, {"GAME.ZIP", game}},
      {"C:/up/*.zip", 0x00, {"GAME.ZIP", game}},
      {"\\UP\\*", 0x10, {folder, "README", "SUB"}},
      {"C:\\UP\\?????.*", 0x00, {"GAME.ZIP", "NOTES.TXT"}},  // '?' also matches padding
      {"C:\\UP\\*.*", 0x01, {"GAME.ZIP", "LOCKED.TXT", game, "NOTES.TXT", "README"}},
      {"C:\\UP\\*.*", 0x06, {"GAME.ZIP", "LOCKED.TXT", game, "NOTES.TXT", "README"}},
      {"C:\\UP\\*.EXE", 0x10, {}},
      {"C:\\UP\\SUB\\*.*", 0x10, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " attributes " + std::to_string(c.attributes));
    EXPECT_EQ(list_all(*dos, c.pattern, c.attributes), c.expected);
  }
}

TEST_F(search_test, plain_names) {
  EXPECT_EQ(list_all(*dos, "C:\\UP\\GAME.ZIP", 0), names{"GAME.ZIP"});
  EXPECT_EQ(list_all(*dos, "C:\\UP\\My Game.zip", 0), names{alias_name("My Game.zip", 1)});
  EXPECT_EQ(list_all(*dos, "C:\\UP\\SUB", 0x10), names{"SUB"});
  EXPECT_EQ(list_all(*dos, "C:\\UP\\SUB", 0x00), names{});
}

TEST_F(search_test, record_fields) {
  tree.put("c/up/sized.bin", std::string(1234, 'x'));
  const std::string path = tree.path("c/up/sized.bin");
  // 2001-02-03 04:05:06 UTC.
  const struct timespec times[2] = {{981173106, 0}, {981173106, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  dos->listings().forget_all_folders();
  find_record record;
  ASSERT_EQ(find_first(*dos, record, "C:\\UP\\SIZED.BIN", 0), 0);
  EXPECT_STREQ(record.name, "SIZED.BIN");
  EXPECT_EQ(record.size, 1234u);
  EXPECT_EQ(record.attribute, attr::archive);
  EXPECT_EQ(record.date, ((2001 - 1980) << 9) | (2 << 5) | 3);
  EXPECT_EQ(record.time, (4 << 11) | (5 << 5) | 3);
  ASSERT_EQ(find_first(*dos, record, "C:\\UP\\LOCKED.TXT", 0), 0);
  EXPECT_EQ(record.attribute, attr::archive | attr::read_only);
  ASSERT_EQ(find_first(*dos, record, "C:\\UP\\SUB", attr::directory), 0);
  EXPECT_EQ(record.attribute, attr::directory);
}

TEST_F(search_test, error_codes) {
  const struct {
    const char* pattern;
    int error;
  } cases[] = {
      {"C:\\UP\\*.EXE", dos_error::file_not_found},
      {"C:\\UP\\NOPE.TXT", dos_error::file_not_found},
      {"C:\\NOPE\\*.*", dos_error::path_not_found},
      {"C:\\UP\\GAME.ZIP\\*.*", dos_error::path_not_found},
      {"C:\\UP\\", dos_error::file_not_found},  // an empty last component matches nothing
      {"C:\\UP\\SUB\\", dos_error::file_not_found},
      {"C:\\UP\\a+b.*", dos_error::file_not_found},
      {"F:\\*.*", dos_error::path_not_found},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    find_record record;
    EXPECT_EQ(find_first(*dos, record, c.pattern, 0x10), c.error);
    EXPECT_EQ(find_next(*dos, record), dos_error::no_more_files);
  }
  EXPECT_TRUE(critical_codes.empty());
}

TEST_F(folder_search_test, not_ready_drive_search_is_critical) {
  start("C=" + tree.path("c") + ";E=" + tree.path("missing"));
  find_record record;
  EXPECT_EQ(find_first(*dos, record, "E:\\*.*", 0), dos_error::critical);
  EXPECT_EQ(critical_codes, std::vector<unsigned>{critical::drive_not_ready});
}

void expect_not_found(dos_system& dos, const std::vector<const char*>& names_in_dir) {
  for (const char* name : names_in_dir) {
    SCOPED_TRACE(name);
    find_record record;
    EXPECT_EQ(find_first(dos, record, std::string("C:\\DIR\\") + name, 0x16), dos_error::file_not_found);
  }
}

TEST_F(folder_search_test, dot_names_others_and_links) {
  tree.put("c/dir/plain.txt");
  tree.put("c/dir/.dotfile");
  tree.mkdir("c/dir/.dotdir");
  tree.mkdir("c/dir/target");
  ASSERT_EQ(mkfifo(tree.path("c/dir/fifo").c_str(), 0666), 0);
  ASSERT_EQ(symlink("plain.txt", tree.path("c/dir/link.txt").c_str()), 0);
  ASSERT_EQ(symlink("target", tree.path("c/dir/linkdir").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", tree.path("c/dir/dangling.txt").c_str()), 0);
  start();
  EXPECT_EQ(list_all(*dos, "C:\\DIR\\*.*", 0x16), (names{"LINK.TXT", "LINKDIR", "PLAIN.TXT", "TARGET"}));
  EXPECT_EQ(list_all(*dos, "C:\\DIR\\*.*", 0x00), (names{"LINK.TXT", "PLAIN.TXT"}));
  expect_not_found(*dos, {"FIFO", "DANGLING.TXT", ".dotfile", ".dotdir", "DOTFILE"});
  EXPECT_FALSE(file_exists(*dos, "C:\\DIR\\DANGLING.TXT"));
}

TEST_F(folder_search_test, dos_attributes_from_extended_attributes) {
  tree.put("c/dir/plain.txt");
  const std::string hidden = tree.put("c/dir/hidden.txt");
  const std::string system = tree.put("c/dir/system.txt");
  const std::string shown = tree.put("c/dir/archive.txt");
  const std::string hidden_dir = tree.mkdir("c/dir/hid");
  const auto set_attributes = [](const std::string& path, const char* value) {
    return setxattr(path.c_str(), "user.DOSATTRIB", value, std::strlen(value), 0) == 0;
  };
  if (!set_attributes(hidden, "0x2")) GTEST_SKIP() << "no user extended attributes in /tmp";
  ASSERT_TRUE(set_attributes(system, "0x24"));
  ASSERT_TRUE(set_attributes(shown, "0x20"));
  ASSERT_TRUE(set_attributes(hidden_dir, "0x12"));
  start();
  EXPECT_EQ(list_all(*dos, "C:\\DIR\\*.*", 0x16), (names{"ARCHIVE.TXT", "PLAIN.TXT"}));
  expect_not_found(*dos, {"HIDDEN.TXT", "SYSTEM.TXT", "HID"});
}

TEST_F(folder_search_test, order_is_by_dos_name_bytes) {
  // Host order and case are unrelated to the order DOS sees.
  for (const char* name : {"b", "A", "_x", "~y", "1", "a-b", "Z.Z", "z.a", "$$$"}) tree.put(std::string("c/o/") + name);
  start();
  const names listed = list_all(*dos, "C:\\O\\*.*", 0);
  names sorted = listed;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(listed, sorted);
  EXPECT_EQ(listed, (names{"$$$", "1", "A", "A-B", "B", "Z.A", "Z.Z", "_X", "~Y"}));
}

// Find Next continues on the folder as it is now: nothing repeats, nothing
// present throughout is skipped, and names added behind the cursor come.
TEST_F(folder_search_test, find_next_sees_the_folder_as_it_is_now) {
  for (const char* name : {"B.TXT", "D.TXT", "F.TXT", "H.TXT"}) tree.put(std::string("c/w/") + name);
  start();
  find_record record;
  names seen;
  ASSERT_EQ(find_first(*dos, record, "C:\\W\\*.*", 0), 0);
  seen.emplace_back(record.name);
  ASSERT_EQ(find_next(*dos, record), 0);
  seen.emplace_back(record.name);  // B, D so far
  ASSERT_EQ(seen, (names{"B.TXT", "D.TXT"}));

  // The run itself creates one before and one after the cursor...
  auto before = text_file::open(*dos, "C:\\W\\A.TXT", "w");
  auto after = text_file::open(*dos, "C:\\W\\E.TXT", "w");
  ASSERT_TRUE(before && after);
  before->close();
  after->close();
  // ...another program adds one, and the run deletes one ahead.
  tree.put("c/w/G.TXT");
  ASSERT_TRUE(delete_file(*dos, "C:\\W\\F.TXT"));
  dos->listings().forget_all_folders();
  for (int found = find_next(*dos, record); found == 0; found = find_next(*dos, record)) seen.emplace_back(record.name);
  EXPECT_EQ(seen, (names{"B.TXT", "D.TXT", "E.TXT", "G.TXT", "H.TXT"}));
  EXPECT_EQ(find_next(*dos, record), dos_error::no_more_files);
}

TEST_F(folder_search_test, deleting_the_current_entry_keeps_the_search_going) {
  for (const char* name : {"A.TXT", "B.TXT", "C.TXT"}) tree.put(std::string("c/w/") + name);
  start();
  find_record record;
  names seen;
  for (int found = find_first(*dos, record, "C:\\W\\*.TXT", 0); found == 0; found = find_next(*dos, record)) {
    seen.emplace_back(record.name);
    EXPECT_TRUE(delete_file(*dos, std::string("C:\\W\\") + record.name));
  }
  EXPECT_EQ(seen, (names{"A.TXT", "B.TXT", "C.TXT"}));
  EXPECT_EQ(list_all(*dos, "C:\\W\\*.*", 0), names{});
}

TEST_F(folder_search_test, two_searches_do_not_disturb_each_other) {
  for (const char* name : {"A.TXT", "B.TXT", "C.ZIP", "D.ZIP"}) tree.put(std::string("c/w/") + name);
  start();
  find_record texts;
  find_record zips;
  ASSERT_EQ(find_first(*dos, texts, "C:\\W\\*.TXT", 0), 0);
  ASSERT_EQ(find_first(*dos, zips, "C:\\W\\*.ZIP", 0), 0);
  EXPECT_STREQ(texts.name, "A.TXT");
  EXPECT_STREQ(zips.name, "C.ZIP");
  ASSERT_EQ(find_next(*dos, texts), 0);
  ASSERT_EQ(find_next(*dos, zips), 0);
  EXPECT_STREQ(texts.name, "B.TXT");
  EXPECT_STREQ(zips.name, "D.ZIP");
  EXPECT_EQ(find_next(*dos, texts), dos_error::no_more_files);
  EXPECT_EQ(find_next(*dos, zips), dos_error::no_more_files);
}

}  // namespace
}  // namespace krondell
