// File streams in DOS text mode and whole-file replacement.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "dos_fixture.h"
#include "dos_paths.h"
#include "text_file.h"

namespace krondell {
namespace {

using test::dos_fixture;
using test::read_host_file;
using test::write_host_file;

std::string read_all(text_file& file) {
  std::string text;
  for (int ch = file.read_char(); ch >= 0; ch = file.read_char()) text.push_back(static_cast<char>(ch));
  return text;
}

class text_test : public dos_fixture {
protected:
  void SetUp() override { start(); }
  std::string file(const char* name) const { return tree.path("c/") + name; }
};

TEST_F(text_test, reading) {
  const struct {
    const char* mode;
    std::string disk;
    std::string text;
  } cases[] = {
      {"r", "a\r\nb\r\n", "a\nb\n"},
      {"r", "a\nb", "a\nb"},
      {"r", "a\rb\r", "a\rb\r"},
      {"r", "a\r\r\nb", "a\r\nb"},
      {"r", "\r\n\r\n\n", "\n\n\n"},
      {"r", "ab\x1A" "cd\r\n", "ab"},
      {"r", "\x1A", ""},
      {"r", "", ""},
      {"r", std::string("a\0b", 3), std::string("a\0b", 3)},
      {"r", "\xFF\xC9\xCD", "\xFF\xC9\xCD"},
      {"rb", "a\r\nb\x1A" "c\n", "a\r\nb\x1A" "c\n"},
      {"a+", "one\r\n\x1A", "one\n"},
      {"w+", "gone", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " of " + testing::PrintToString(c.disk));
    write_host_file(file("T.TXT"), c.disk);
    auto in = text_file::open(*dos, "C:\\T.TXT", c.mode);
    ASSERT_TRUE(in);
    EXPECT_EQ(read_all(*in), c.text);
    EXPECT_EQ(in->read_char(), -1);
    EXPECT_TRUE(in->close());
  }
}

TEST_F(text_test, writing) {
  const struct {
    const char* mode;
    std::string before;  // "-" for no file
    std::string written;
    std::string disk;
  } cases[] = {
      {"w", "-", "a\nb", "a\r\nb"},
      {"w", "old text", "\n\n", "\r\n\r\n"},
      {"w", "old", "", ""},
      {"w", "-", "\x1A\r", "\x1A\r"},
      {"a", "x\r\n", "y\n", "x\r\ny\r\n"},
      {"a", "x\x1A", "y\n", "x\x1Ay\r\n"},  // plain append keeps the Ctrl-Z
      {"a", "-", "y\n", "y\r\n"},
      {"a+", "x\x1A", "y\n", "xy\r\n"},
      {"a+", "x\x1A\x1A", "y", "x\x1Ay"},  // one Ctrl-Z only
      {"a+", "x", "y", "xy"},
      {"a+", "-", "y\n", "y\r\n"},
      {"w+", "old", "n\n", "n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " of " + testing::PrintToString(c.before) + " + " +
                 testing::PrintToString(c.written));
    std::filesystem::remove(file("OUT.TXT"));
    if (c.before != "-") write_host_file(file("OUT.TXT"), c.before);
    dos->listings().forget_all_folders();
    auto out = text_file::open(*dos, "C:\\OUT.TXT", c.mode);
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->write(c.written));
    EXPECT_TRUE(out->close());
    EXPECT_EQ(read_host_file(file("OUT.TXT")), c.disk);
  }
}

TEST_F(text_test, open_refusals) {
  write_host_file(file("RO.TXT"), "keep");
  chmod(file("RO.TXT").c_str(), 0444);
  tree.mkdir("c/FOLDER");
  ASSERT_EQ(mkfifo(file("PIPE.TXT").c_str(), 0666), 0);  // refused at once, never waited on
  dos->listings().forget_all_folders();
  const struct {
    const char* path;
    const char* mode;
  } cases[] = {
      {"C:\\RO.TXT", "w"},      {"C:\\RO.TXT", "a"},       {"C:\\RO.TXT", "a+"}, {"C:\\RO.TXT", "w+"},
      {"C:\\MISSING.TXT", "r"}, {"C:\\MISSING.TXT", "rb"}, {"C:\\FOLDER", "r"},  {"C:\\FOLDER", "w"},
      {"C:\\NOPE\\X.TXT", "w"}, {"C:\\RO.TXT", "x"},       {"C:\\RO.TXT", "r+"}, {"C:\\", "w"},
      {"F:\\X.TXT", "w"},      {"C:\\PIPE.TXT", "r"},     {"C:\\PIPE.TXT", "rb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.mode);
    EXPECT_EQ(text_file::open(*dos, c.path, c.mode), nullptr);
  }
  EXPECT_EQ(read_host_file(file("RO.TXT")), "keep");
  auto in = text_file::open(*dos, "C:\\RO.TXT", "r");
  ASSERT_TRUE(in);
  EXPECT_EQ(read_all(*in), "keep");
}

TEST_F(text_test, new_file_is_created_as_given) {
  auto out = text_file::open(*dos, "C:\\New Notes.Txt", "w");
  ASSERT_TRUE(out);
  out->write("x\n");
  ASSERT_TRUE(out->close());
  EXPECT_EQ(read_host_file(file("New Notes.Txt")), "x\r\n");
  EXPECT_TRUE(file_exists(*dos, "C:\\New Notes.Txt"));
}

TEST_F(text_test, read_line_as_fgets_80) {
  const std::string l78(78, 'a');
  const std::string l79(79, 'b');
  const std::string l200(200, 'c');
  write_host_file(file("LINES.TXT"), l78 + "\r\n" + l79 + "\r\n" + l200 + "\n" + "\r\n" + "last");
  auto in = text_file::open(*dos, "C:\\LINES.TXT", "r");
  ASSERT_TRUE(in);
  const std::vector<std::string> expected = {
      l78 + "\n", l79, "\n", std::string(79, 'c'), std::string(79, 'c'), std::string(42, 'c') + "\n", "\n", "last"};
  char buffer[80];
  for (const auto& line : expected) {
    SCOPED_TRACE(line);
    ASSERT_TRUE(in->read_line(buffer, sizeof buffer));
    EXPECT_EQ(std::string(buffer), line);
  }
  std::strcpy(buffer, "untouched");
  EXPECT_FALSE(in->read_line(buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "untouched");
  EXPECT_FALSE(in->read_line(buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "untouched");
}

TEST_F(text_test, read_line_stops_at_ctrl_z) {
  write_host_file(file("Z.TXT"), "one\r\ntwo\x1A" "three\r\n");
  auto in = text_file::open(*dos, "C:\\Z.TXT", "r");
  ASSERT_TRUE(in);
  char buffer[80];
  ASSERT_TRUE(in->read_line(buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "one\n");
  ASSERT_TRUE(in->read_line(buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "two");
  EXPECT_FALSE(in->read_line(buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "two");
}

TEST_F(text_test, cr_lf_split_across_read_chunks) {
  // The read buffer holds 64 KiB: put the CR last in the first fill.
  std::string disk(65535, 'x');
  disk += "\r\nend";
  write_host_file(file("BIG.TXT"), disk);
  auto in = text_file::open(*dos, "C:\\BIG.TXT", "r");
  ASSERT_TRUE(in);
  EXPECT_EQ(read_all(*in), std::string(65535, 'x') + "\nend");
}

TEST_F(text_test, large_writes_become_cr_lf) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + "\n";
  auto out = text_file::open(*dos, "C:\\BIG.TXT", "w");
  ASSERT_TRUE(out);
  ASSERT_TRUE(out->write(text));
  ASSERT_TRUE(out->close());
  std::string expected;
  for (const char ch : text) {
    if (ch == '\n') expected.push_back('\r');
    expected.push_back(ch);
  }
  EXPECT_EQ(read_host_file(file("BIG.TXT")), expected);
}

TEST_F(text_test, rewind_and_seek_end) {
  auto both = text_file::open(*dos, "C:\\RW.TXT", "w+");
  ASSERT_TRUE(both);
  ASSERT_TRUE(both->write("first\nsecond\n"));
  both->rewind();
  char buffer[80];
  ASSERT_TRUE(both->read_line(buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "first\n");
  both->seek_end();
  EXPECT_EQ(both->read_char(), -1);
  both->rewind();
  EXPECT_EQ(read_all(*both), "first\nsecond\n");
  ASSERT_TRUE(both->close());

  write_host_file(file("LOG.TXT"), "old\r\n\x1A");
  auto log = text_file::open(*dos, "C:\\LOG.TXT", "a+");
  ASSERT_TRUE(log);
  ASSERT_TRUE(log->read_line(buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "old\n");
  ASSERT_TRUE(log->write("new\n"));
  log->rewind();
  EXPECT_EQ(read_all(*log), "old\nnew\n");
  ASSERT_TRUE(log->close());
  EXPECT_EQ(read_host_file(file("LOG.TXT")), "old\r\nnew\r\n");
}

TEST_F(text_test, rewind_after_ctrl_z_reads_again) {
  write_host_file(file("Z.TXT"), "ab\x1A");
  auto in = text_file::open(*dos, "C:\\Z.TXT", "r");
  ASSERT_TRUE(in);
  EXPECT_EQ(read_all(*in), "ab");
  in->rewind();
  EXPECT_EQ(read_all(*in), "ab");
}

struct file_identity {
  ino_t inode = 0;
  struct timespec modified {};
};

file_identity identity_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0);
  return {st.st_ino, st.st_mtim};
}

TEST_F(text_test, replacement_leaves_unchanged_text_alone) {
  write_host_file(file("DIRS.TXT"), "C:\\UP\r\nC:\\FILES\r\n");
  // An old time, so a rewrite could not keep it by chance.
  const struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, file("DIRS.TXT").c_str(), times, 0), 0);
  const file_identity before = identity_of(file("DIRS.TXT"));
  auto replacement = file_replacement::begin(*dos, "C:\\DIRS.TXT");
  ASSERT_TRUE(replacement);
  replacement->write("C:\\UP\n");
  replacement->write("C:\\FILES\n");
  EXPECT_EQ(replacement->commit(), file_replacement::outcome::unchanged);
  const file_identity after = identity_of(file("DIRS.TXT"));
  EXPECT_EQ(after.inode, before.inode);
  EXPECT_EQ(after.modified.tv_sec, before.modified.tv_sec);
  EXPECT_EQ(after.modified.tv_nsec, before.modified.tv_nsec);
}

TEST_F(text_test, replacement_replaces_changed_text) {
  write_host_file(file("DIRS.TXT"), "C:\\UP\r\n");
  const file_identity before = identity_of(file("DIRS.TXT"));
  auto replacement = file_replacement::begin(*dos, "C:\\DIRS.TXT");
  ASSERT_TRUE(replacement);
  replacement->write("C:\\UP\nC:\\NEW\n");
  EXPECT_EQ(replacement->commit(), file_replacement::outcome::replaced);
  EXPECT_EQ(read_host_file(file("DIRS.TXT")), "C:\\UP\r\nC:\\NEW\r\n");
  // A new file renamed into place: readers see the old text or the new.
  EXPECT_NE(identity_of(file("DIRS.TXT")).inode, before.inode);
  EXPECT_EQ(test::host_exists(file(".DIRS.TXT.krondell-new")), false);
  EXPECT_TRUE(file_exists(*dos, "C:\\DIRS.TXT"));
}

TEST_F(text_test, replacement_creates_a_missing_file) {
  auto replacement = file_replacement::begin(*dos, "C:\\Fresh.txt");
  ASSERT_TRUE(replacement);
  replacement->write("a\n");
  EXPECT_EQ(replacement->commit(), file_replacement::outcome::replaced);
  EXPECT_EQ(read_host_file(file("Fresh.txt")), "a\r\n");
}

TEST_F(text_test, replacement_refusals) {
  write_host_file(file("RO.TXT"), "keep");
  chmod(file("RO.TXT").c_str(), 0444);
  tree.mkdir("c/FOLDER");
  dos->listings().forget_all_folders();
  EXPECT_EQ(file_replacement::begin(*dos, "C:\\RO.TXT"), nullptr);
  EXPECT_EQ(file_replacement::begin(*dos, "C:\\FOLDER"), nullptr);
  EXPECT_EQ(file_replacement::begin(*dos, "C:\\NOPE\\X.TXT"), nullptr);
  EXPECT_EQ(file_replacement::begin(*dos, "F:\\X.TXT"), nullptr);
}

// A write that fails part way (here: the file size limit) leaves the old
// file byte for byte as it was, and no temporary file behind.
TEST_F(text_test, replacement_failure_keeps_the_old_file) {
  const std::string old_bytes = "C:\\UP\r\nC:\\FILES\r\n";
  write_host_file(file("DIRS.TXT"), old_bytes);
  const file_identity before = identity_of(file("DIRS.TXT"));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const struct rlimit limit = {100, 100};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(10);
    auto replacement = file_replacement::begin(*dos, "C:\\DIRS.TXT");
    if (!replacement) _exit(11);
    for (int i = 0; i < 1000; ++i) replacement->write("C:\\A LONG FOLDER NAME\n");
    const auto outcome = replacement->commit();
    _exit(outcome == file_replacement::outcome::failed ? 0 : 12);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_host_file(file("DIRS.TXT")), old_bytes);
  EXPECT_EQ(identity_of(file("DIRS.TXT")).inode, before.inode);
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(tree.path("c"))) left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"DIRS.TXT"});
}

TEST_F(text_test, host_files_open_too) {
  const std::string path = tree.path("host.txt");
  auto out = text_file::open_host(path, "w");
  ASSERT_TRUE(out);
  ASSERT_TRUE(out->printf("%s=%d\n", "count", 3));
  ASSERT_TRUE(out->close());
  EXPECT_EQ(read_host_file(path), "count=3\r\n");
  EXPECT_EQ(text_file::open_host(tree.path("none.txt"), "r"), nullptr);
}

}  // namespace
}  // namespace krondell
