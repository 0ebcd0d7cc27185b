// Folder listings kept between runs: used while a folder's stamps match
// and the listing had settled, read anew otherwise, and a damaged,
// foreign or half-written cache file never trusted.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>

#include "dir_search.h"
#include "dos_system.h"
#include "listing_cache.h"
#include "support/host_files.h"
#include "support/scoped_environment.h"
#include "support/temp_folder.h"

namespace krondell {
namespace {

using names = std::vector<std::string>;
using test::read_host_file;
using test::write_host_file;

constexpr std::int64_t second_ns = 1'000'000'000;

std::int64_t last_change_ns(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return 0;
  const auto ns = [](const timespec& time) { return static_cast<std::int64_t>(time.tv_sec) * second_ns + time.tv_nsec; };
  return std::max(ns(st.st_mtim), ns(st.st_ctim));
}

// A change made after a listing shows in a later mtime: the 2 s rule sees
// to that on real clocks, and a test's quick changes get it set plainly.
void move_mtime_on(const std::string& folder) {
  struct stat st {};
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
  times[1].tv_sec += 3;
  ASSERT_EQ(utimensat(AT_FDCWD, folder.c_str(), times, 0), 0);
}

// What one run saw, and what it read from the host to see it.
struct run_result {
  names listed;
  host_read_counts reads;
};

class listing_cache_test : public ::testing::Test {
protected:
  void SetUp() override {
    for (const char* name : {"A.ZIP", "B.ZIP", "long name.zip"}) tree.put(std::string("c/up/") + name);
    scanned = tree.mkdir("scanned");
    env.chdir(tree.path("c"));
  }

  // The time on the file system in the runs (as the run's clock file
  // there shows it): this far past the last change of the folders listed,
  // so a listing counts as settled (or, under 2 s, does not).
  void listings_taken_after(std::int64_t delay_ns) {
    file_time_ns = std::max(last_change_ns(tree.path("c")), last_change_ns(tree.path("c/up"))) + delay_ns;
  }

  std::unique_ptr<dos_system> make_system() const {
    dos_settings settings = dos_settings_from_environment();
    settings.drives = parse_drive_map("C=" + tree.path("c"));
    settings.tools_folder.clear();
    const std::int64_t now = file_time_ns;
    settings.file_clock_ns = file_clock ? file_clock : [now](std::int64_t) { return now; };
    if (machine_ns) settings.clock_ns = [machine = *machine_ns] { return machine; };
    return std::make_unique<dos_system>(std::move(settings));
  }

  // One run: the cache taken up, C:\UP searched, the cache saved.
  run_result run(std::uint8_t attributes = 0x00) const {
    auto dos = make_system();
    const host_read_counts before = host_reads_so_far();
    dos->listings().use_listing_cache(scanned);
    run_result result;
    find_record record;
    for (int found = find_first(*dos, record, "C:\\UP\\*.*", attributes); found == 0; found = find_next(*dos, record))
      result.listed.emplace_back(record.name);
    EXPECT_TRUE(dos->listings().save_listing_cache());
    const host_read_counts after = host_reads_so_far();
    result.reads.folder_listings = after.folder_listings - before.folder_listings;
    result.reads.entry_stats = after.entry_stats - before.entry_stats;
    result.reads.attribute_reads = after.attribute_reads - before.attribute_reads;
    return result;
  }

  std::string cache_file() const { return scanned + "/" + std::string(listing_cache_name); }
  std::string temp_file() const { return scanned + "/" + std::string(listing_cache_temp_name); }

  test::temp_folder tree;
  test::scoped_environment env;
  std::string scanned;
  std::int64_t file_time_ns = 0;
  // When set, the time on the file system from the stamp of the run's
  // clock file, in place of file_time_ns.
  std::function<std::int64_t(std::int64_t)> file_clock;
  std::optional<std::int64_t> machine_ns;  // the machine's clock; none: the host's
};

const names all_three{"A.ZIP", "B.ZIP", alias_name("long name.zip", 1)};

void expect_cache_used(const run_result& result) {
  EXPECT_EQ(result.reads.folder_listings, 0u);
  EXPECT_EQ(result.reads.entry_stats, 0u);
  EXPECT_EQ(result.reads.attribute_reads, 0u);
}

TEST_F(listing_cache_test, stamps_equal_nothing_is_read_again) {
  listings_taken_after(10 * second_ns);
  const run_result first = run();
  EXPECT_EQ(first.listed, all_three);
  EXPECT_GE(first.reads.folder_listings, 2u);  // C:\ and C:\UP
  EXPECT_GE(first.reads.entry_stats, 3u);
  const run_result second = run();
  EXPECT_EQ(second.listed, all_three);
  expect_cache_used(second);
  // A run that found everything as kept leaves the file as it was.
  const std::string kept = read_host_file(cache_file());
  run();
  EXPECT_EQ(read_host_file(cache_file()), kept);
}

TEST_F(listing_cache_test, a_changed_folder_is_read_again) {
  namespace fs = std::filesystem;
  const struct {
    const char* what;
    std::function<void(const test::temp_folder&)> change;
    names expected;
  } cases[] = {
      {"added", [](const test::temp_folder& t) { t.put("c/up/C.ZIP"); }, {"A.ZIP", "B.ZIP", "C.ZIP", all_three[2]}},
      {"removed", [](const test::temp_folder& t) { fs::remove(t.path("c/up/B.ZIP")); }, {"A.ZIP", all_three[2]}},
      {"renamed", [](const test::temp_folder& t) { fs::rename(t.path("c/up/A.ZIP"), t.path("c/up/D.ZIP")); },
       {"B.ZIP", "D.ZIP", all_three[2]}},
      {"replaced by another folder",
       [](const test::temp_folder& t) {
         fs::rename(t.path("c/up"), t.path("c/old"));
         t.put("c/up/E.ZIP");
       },
       {"E.ZIP"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(tree.path("c"));
    SetUp();
    listings_taken_after(10 * second_ns);
    ASSERT_EQ(run().listed, all_three);
    c.change(tree);
    move_mtime_on(tree.path("c/up"));
    listings_taken_after(10 * second_ns);
    const run_result after = run();
    EXPECT_EQ(after.listed, c.expected);
    EXPECT_GE(after.reads.folder_listings, 1u);
  }
}

// A listing read within 2 s of its folder's last change may miss a change
// made in the same tick of a coarse time stamp: it is not trusted.
TEST_F(listing_cache_test, a_listing_read_within_two_seconds_of_a_change_is_not_trusted) {
  const struct {
    std::int64_t delay_ns;
    bool trusted;
  } cases[] = {{0, false}, {2 * second_ns - 1, false}, {2 * second_ns, true}, {60 * second_ns, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.delay_ns);
    std::filesystem::remove(cache_file());
    listings_taken_after(c.delay_ns);
    ASSERT_EQ(run().listed, all_three);
    const run_result second = run();
    EXPECT_EQ(second.listed, all_three);
    EXPECT_EQ(second.reads.folder_listings == 0, c.trusted);
  }
}

// A file server's clock may lag the machine's: by the machine's clock a
// listing taken a moment after a change would pass for settled, and an
// upload made within the same 1-second stamp would go unseen. Only the
// time on the file system, from the clock file the run writes beside the
// cache, dates a listing; quiet long enough by it, the board is served
// from the kept listings again.
TEST_F(listing_cache_test, a_listing_is_dated_by_its_file_systems_clock_not_the_machines) {
  machine_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
                   .count() +
               3 * second_ns;
  file_clock = [](std::int64_t stamped) { return stamped; };
  ASSERT_EQ(run().listed, all_three);  // a moment after C:\UP was made
  EXPECT_FALSE(listing_cache(cache_file(), temp_file()).holds(tree.path("c/up")));
  const run_result again = run();
  EXPECT_EQ(again.listed, all_three);
  EXPECT_GE(again.reads.folder_listings, 2u);

  file_clock = [](std::int64_t stamped) { return stamped + 10 * second_ns; };  // quiet for 10 s since
  ASSERT_EQ(run().listed, all_three);
  EXPECT_TRUE(listing_cache(cache_file(), temp_file()).holds(tree.path("c/up")));
  const run_result quiet = run();
  EXPECT_EQ(quiet.listed, all_three);
  expect_cache_used(quiet);
}

// Where the run cannot write its clock file, the time on that file system
// is not known: listings there serve the run that read them, and none is
// kept, however long the board has been quiet.
TEST_F(listing_cache_test, nothing_is_kept_where_the_file_systems_time_is_not_known) {
  listings_taken_after(10 * second_ns);
  const std::string clock_file = scanned + "/" + std::string(file_clock_name);
  tree.mkdir("scanned/" + std::string(file_clock_name));  // a folder in its place
  EXPECT_EQ(run().listed, all_three);
  EXPECT_FALSE(listing_cache(cache_file(), temp_file()).holds(tree.path("c/up")));
  const run_result second = run();
  EXPECT_EQ(second.listed, all_three);
  EXPECT_GE(second.reads.folder_listings, 2u);
  std::filesystem::remove(clock_file);
  EXPECT_EQ(run().listed, all_three);
  EXPECT_TRUE(test::host_exists(clock_file));
  expect_cache_used(run());
}

// The folders the run writes in (the scratch folder, the cache's own) are
// read from the host whenever asked after the run let go of their listing,
// and never kept, however settled: a change the run made within one stamp
// tick would leave their stamps as they were, and a file it put there
// would be left behind unseen.
TEST_F(listing_cache_test, the_runs_own_folders_are_never_served_from_a_kept_listing) {
  const std::string work = tree.mkdir("c/work");
  listings_taken_after(10 * second_ns);
  for (const char* pass : {"first run", "second run"}) {
    SCOPED_TRACE(pass);
    auto dos = make_system();
    dos->listings().use_listing_cache(scanned);
    dos->listings().own_folder(work);
    const std::uint64_t before = host_reads_so_far().folder_listings;
    for (const std::string& folder : {work, scanned}) {
      EXPECT_TRUE(dos->listings().listing(folder).readable);
      dos->listings().forget_folder(folder);
      EXPECT_TRUE(dos->listings().listing(folder).readable);
    }
    EXPECT_EQ(host_reads_so_far().folder_listings - before, 4u);
    EXPECT_TRUE(dos->listings().save_listing_cache());
    EXPECT_FALSE(listing_cache(cache_file(), temp_file()).holds(work));
  }
}

TEST_F(listing_cache_test, a_damaged_or_foreign_cache_is_ignored_and_rebuilt) {
  const auto with_checksum = [](std::string body) {
    const std::uint64_t sum = listing_cache_checksum(body);
    for (int i = 0; i < 8; ++i) body.push_back(static_cast<char>((sum >> (8 * i)) & 0xFFu));
    return body;
  };
  const struct {
    const char* what;
    std::function<std::string(std::string)> damage;
  } cases[] = {
      {"empty", [](std::string) { return std::string(); }},
      {"cut short", [](std::string bytes) { return bytes.substr(0, bytes.size() / 2); }},
      {"last byte lost", [](std::string bytes) { return bytes.substr(0, bytes.size() - 1); }},
      {"a byte changed", [](std::string bytes) { bytes[bytes.size() / 2] ^= 0x40; return bytes; }},
      {"not a cache", [](std::string) { return std::string("C:\\UP\\A.ZIP\r\n"); }},
      {"another format version", [&](std::string bytes) {
         bytes.resize(bytes.size() - 8);
         bytes[8] = static_cast<char>(bytes[8] + 1);
         return with_checksum(bytes);
       }},
      {"another program version", [&](std::string bytes) {
         bytes.resize(bytes.size() - 8);
         bytes[14] = static_cast<char>(bytes[14] ^ 0x01);  // the first character of the version text
         return with_checksum(bytes);
       }},
  };
  listings_taken_after(10 * second_ns);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(cache_file());
    ASSERT_EQ(run().listed, all_three);
    write_host_file(cache_file(), c.damage(read_host_file(cache_file())));
    const run_result ignored = run();
    EXPECT_EQ(ignored.listed, all_three);
    EXPECT_GE(ignored.reads.folder_listings, 2u);
    const run_result rebuilt = run();
    EXPECT_EQ(rebuilt.listed, all_three);
    expect_cache_used(rebuilt);
  }
}

TEST_F(listing_cache_test, a_temporary_left_by_a_crash_is_never_read) {
  listings_taken_after(10 * second_ns);
  ASSERT_EQ(run().listed, all_three);
  const std::string whole = read_host_file(cache_file());
  // A run died half way through writing the next cache: the old one holds.
  write_host_file(temp_file(), whole.substr(0, whole.size() / 3));
  expect_cache_used(run());
  // The next run with something to write replaces the leftover.
  tree.put("c/up/C.ZIP");
  move_mtime_on(tree.path("c/up"));
  listings_taken_after(10 * second_ns);
  EXPECT_EQ(run().listed, (names{"A.ZIP", "B.ZIP", "C.ZIP", all_three[2]}));
  EXPECT_FALSE(test::host_exists(temp_file()));
  const run_result after = run();
  EXPECT_EQ(after.listed, (names{"A.ZIP", "B.ZIP", "C.ZIP", all_three[2]}));
  expect_cache_used(after);
}

bool set_dos_attributes(const std::string& path, const char* value) {
  return setxattr(path.c_str(), "user.DOSATTRIB", value, std::strlen(value), 0) == 0;
}

// The hidden bit lives in an extended attribute, which leaves the folder's
// stamps alone: a kept hidden entry is read again before it is passed
// over, and a kept visible one is confirmed by refresh_found.
TEST_F(listing_cache_test, hidden_bits_changed_unseen_by_the_stamps) {
  const std::string b = tree.path("c/up/B.ZIP");
  if (!set_dos_attributes(b, "0x2")) GTEST_SKIP() << "no user extended attributes here";
  const std::string a = tree.path("c/up/A.ZIP");
  listings_taken_after(10 * second_ns);
  EXPECT_EQ(run().listed, (names{"A.ZIP", all_three[2]}));

  ASSERT_TRUE(set_dos_attributes(b, "0x20"));  // made visible
  ASSERT_TRUE(set_dos_attributes(a, "0x22"));  // made hidden
  listings_taken_after(10 * second_ns);
  const run_result second = run();
  EXPECT_EQ(second.reads.folder_listings, 0u);
  EXPECT_EQ(second.reads.attribute_reads, 1u);  // B.ZIP alone, read again
  // The kept A.ZIP is still offered; asked afresh, it is hidden now.
  EXPECT_EQ(second.listed, all_three);
  auto dos = make_system();
  dos->listings().use_listing_cache(scanned);
  find_record record;
  ASSERT_EQ(find_first(*dos, record, "C:\\UP\\*.*", 0x00), 0);
  ASSERT_STREQ(record.name, "A.ZIP");
  EXPECT_FALSE(refresh_found(*dos, record));
  ASSERT_EQ(find_next(*dos, record), 0);
  ASSERT_STREQ(record.name, "B.ZIP");
  EXPECT_TRUE(refresh_found(*dos, record));
  EXPECT_STREQ(record.name, "B.ZIP");
}

TEST_F(listing_cache_test, refresh_found_sees_a_file_rewritten_in_place) {
  listings_taken_after(10 * second_ns);
  run();
  write_host_file(tree.path("c/up/A.ZIP"), "rewritten, longer than before");
  auto dos = make_system();
  dos->listings().use_listing_cache(scanned);
  find_record record;
  ASSERT_EQ(find_first(*dos, record, "C:\\UP\\A.ZIP", 0x00), 0);
  EXPECT_EQ(record.size, 4u);  // as kept
  ASSERT_TRUE(refresh_found(*dos, record));
  EXPECT_EQ(record.size, 29u);
  std::filesystem::remove(tree.path("c/up/A.ZIP"));
  EXPECT_FALSE(refresh_found(*dos, record));
}

}  // namespace
}  // namespace krondell
