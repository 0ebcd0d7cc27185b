// Archives made by the tests' own writer: what the reader returns for the
// shapes Zoo writes (stored and LZD members, folders, long names, deleted
// members, generations, Zoo 1.x entries) and for LZD streams of every kind.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "arc_reader.h"
#include "support/memory_streams.h"
#include "zoo_test_support.h"

namespace krondell::test {
namespace {

bytes random_bytes(std::size_t size, unsigned seed, int alphabet = 256) {
  std::mt19937 generator(seed);
  std::uniform_int_distribution<int> pick(0, alphabet - 1);
  bytes data(size);
  for (auto& b : data) b = static_cast<std::uint8_t>(pick(generator));
  return data;
}

zoo_member member(std::string name, int method, bytes data) {
  zoo_member m;
  m.short_name = std::move(name);
  m.method = method;
  m.data = std::move(data);
  return m;
}

TEST(ZooReader, StoredAndLzdMembersComeBackWhole) {
  zoo_writer writer;
  writer.add(member("HELLO.TXT", 0, as_bytes("hello, board\r\n")))
      .add(member("EMPTY.TXT", 0, {}))
      .add(member("TEXT.TXT", 1, as_bytes("abababababababab the rain in spain")))
      .add(member("NONE.BIN", 1, {}));
  const bytes archive = writer.build();
  for (std::size_t chunk : {std::size_t{65536}, std::size_t{1}, std::size_t{13}}) {
    SCOPED_TRACE(chunk);
    const zoo_result result = read_zoo(archive, chunk);
    ASSERT_TRUE(reads_clean(result)) << to_string(result.final_status);
    ASSERT_EQ(result.members.size(), 4U);
    EXPECT_EQ(result.members[0].name, "HELLO.TXT");
    EXPECT_EQ(result.members[0].content, as_bytes("hello, board\r\n"));
    EXPECT_TRUE(result.members[1].content.empty());
    EXPECT_EQ(result.members[2].entry.method, 1);
    EXPECT_EQ(result.members[2].content, as_bytes("abababababababab the rain in spain"));
    EXPECT_TRUE(result.members[3].content.empty());
  }
}

struct lzd_case {
  const char* what;
  bytes data;
};

// Each shape reaches another part of the decoder: width changes at 512,
// 1024, 2048 and 4096 codes, a full table and its clear code, strings that
// refer to themselves, and chains as long as the table allows.
TEST(ZooReader, LzdRoundTrips) {
  bytes long_run(200000, 'x');
  bytes text;
  for (int i = 0; text.size() < 150000; ++i) {
    const std::string line = "line " + std::to_string(i % 977) + " of the sysop's log\r\n";
    text.insert(text.end(), line.begin(), line.end());
  }
  const lzd_case cases[] = {
      {"one byte", {0x41}},
      {"two bytes", {0x00, 0xFF}},
      {"self-referring strings", as_bytes("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa")},
      {"a long run", long_run},
      {"random bytes, table cleared many times", random_bytes(100000, 1)},
      {"few symbols", random_bytes(80000, 2, 3)},
      {"text", text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const bytes archive = zoo_writer().add(member("DATA.BIN", 1, c.data)).build();
    const zoo_result result = read_zoo(archive, 4093);
    ASSERT_TRUE(reads_clean(result)) << to_string(result.final_status);
    ASSERT_EQ(result.members.size(), 1U);
    EXPECT_TRUE(result.members[0].content == c.data);
  }
}

TEST(ZooReader, NamesAndFoldersAreTheStoredBytes) {
  zoo_member nested = member("NESTED.TXT", 0, as_bytes("n"));
  nested.folder = std::string("SUB/DEEP\0", 9);
  zoo_member long_named = member("LONGFILE.TXT", 0, as_bytes("l"));
  long_named.long_name = std::string("LongFileName.Text\0", 18);
  zoo_member full = member("X", 0, as_bytes("f"));
  full.long_name = std::string(255, 'n');
  full.folder = std::string(255, 'd');
  const bytes archive = zoo_writer().add(nested).add(long_named).add(full).build();
  const zoo_result result = read_zoo(archive);
  ASSERT_TRUE(reads_clean(result));
  ASSERT_EQ(result.members.size(), 3U);
  EXPECT_EQ(result.members[0].name, "SUB/DEEP/NESTED.TXT");
  EXPECT_EQ(result.members[0].entry.folder_size, 9);
  EXPECT_EQ(result.members[1].name, "LongFileName.Text");
  EXPECT_EQ(result.members[1].entry.long_name_size, 18);
  EXPECT_STREQ(result.members[1].entry.short_name, "LONGFILE.TXT");
  EXPECT_EQ(result.members[2].name, std::string(255, 'd') + "/" + std::string(255, 'n'));
}

TEST(ZooReader, DeletedMembersAreReportedAndTheChainGoesOn) {
  zoo_member old = member("OLD.TXT", 1, as_bytes("the old text"));
  old.deleted = true;
  const bytes archive = zoo_writer().add(old).add(member("NEW.TXT", 0, as_bytes("new"))).build();
  const zoo_result result = read_zoo(archive);
  ASSERT_TRUE(reads_clean(result));
  ASSERT_EQ(result.members.size(), 2U);
  EXPECT_TRUE(result.members[0].entry.deleted);
  // Its data is still there: a caller may scan it like any member.
  EXPECT_EQ(result.members[0].content, as_bytes("the old text"));
  EXPECT_FALSE(result.members[1].entry.deleted);

  // Skipping it reads the next entry all the same.
  memory_input in(archive);
  zoo_reader reader(in);
  zoo_entry entry{};
  ASSERT_EQ(reader.next(entry), zoo_header_status::entry);
  EXPECT_EQ(reader.skip(entry), decode_status::ok);
  ASSERT_EQ(reader.next(entry), zoo_header_status::entry);
  EXPECT_STREQ(entry.short_name, "NEW.TXT");
  EXPECT_EQ(reader.next(entry), zoo_header_status::end);
  EXPECT_EQ(reader.next(entry), zoo_header_status::end);
}

TEST(ZooReader, EveryGenerationOfANameIsReturned) {
  zoo_writer writer;
  for (std::uint16_t version = 1; version <= 3; ++version) {
    zoo_member m = member("README.TXT", 1, as_bytes("version " + std::to_string(version)));
    m.version = version;
    m.deleted = version < 3;
    writer.add(m);
  }
  const zoo_result result = read_zoo(writer.build());
  ASSERT_TRUE(reads_clean(result));
  ASSERT_EQ(result.members.size(), 3U);
  for (std::uint16_t version = 1; version <= 3; ++version) {
    const auto& m = result.members[version - 1];
    EXPECT_EQ(m.name, "README.TXT");
    EXPECT_EQ(m.entry.version, version);
    EXPECT_EQ(m.content, as_bytes("version " + std::to_string(version)));
  }
}

TEST(ZooReader, ZooOneEntriesWithTheOldHeader) {
  zoo_member a = member("OLD1.TXT", 1, as_bytes("zoo one"));
  a.type = 1;
  zoo_member b = member("OLD2.TXT", 0, as_bytes("stored"));
  b.type = 1;
  const zoo_result result = read_zoo(zoo_writer().old_header().add(a).add(b).build());
  ASSERT_TRUE(reads_clean(result)) << to_string(result.final_status);
  ASSERT_EQ(result.members.size(), 2U);
  EXPECT_EQ(result.members[0].entry.type, 1);
  EXPECT_EQ(result.members[0].content, as_bytes("zoo one"));
  EXPECT_EQ(result.members[1].name, "OLD2.TXT");
}

TEST(ZooReader, AnOutputThatRefusesStopsTheMemberNotTheArchive) {
  const bytes archive = zoo_writer()
                            .add(member("BIG.BIN", 1, random_bytes(5000, 3)))
                            .add(member("NEXT.TXT", 0, as_bytes("next")))
                            .build();
  const zoo_result result = read_zoo(archive, 65536, 100);
  ASSERT_EQ(result.members.size(), 2U);
  EXPECT_EQ(result.members[0].status, decode_status::stopped);
  EXPECT_EQ(result.members[0].content.size(), 100U);
  EXPECT_EQ(result.members[1].status, decode_status::ok);
  EXPECT_EQ(result.final_status, zoo_header_status::end);
}

TEST(ZooReader, ExtractWithoutAnEntryIsRefused) {
  const bytes archive = zoo_writer().add(member("A.TXT", 0, as_bytes("a"))).build();
  memory_input in(archive);
  zoo_reader reader(in);
  memory_output out;
  zoo_entry entry{};
  EXPECT_EQ(reader.extract(entry, out), decode_status::corrupt);
  ASSERT_EQ(reader.next(entry), zoo_header_status::entry);
  EXPECT_EQ(reader.extract(entry, out), decode_status::ok);
  EXPECT_EQ(reader.extract(entry, out), decode_status::corrupt);
  EXPECT_EQ(reader.skip(entry), decode_status::corrupt);
}

}  // namespace
}  // namespace krondell::test
