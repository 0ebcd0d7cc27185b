// Hostile ZOO archives: forged sizes, chains that loop or run backwards,
// headers cut at every byte, CRC mismatches and names meant to escape the
// destination (the reader reports them as stored; flattening is the
// destination's job).
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/memory_streams.h"
#include "zoo_test_support.h"

namespace krondell::test {
namespace {

zoo_member member(std::string name, int method, std::string data) {
  zoo_member m;
  m.short_name = std::move(name);
  m.method = method;
  m.data = as_bytes(data);
  return m;
}

// Two members, one stored and one LZD, and the layout build() chose.
struct sample {
  zoo_writer writer;
  bytes archive;
  sample() {
    writer.add(member("FIRST.TXT", 0, "the first member's text"))
        .add(member("SECOND.TXT", 1, "the second member, packed with LZD, packed"));
    archive = writer.build();
  }
  std::size_t entry(std::size_t i) const { return writer.entries()[i]; }
  std::size_t data(std::size_t i) const { return writer.data()[i]; }
};

struct hostile_case {
  const char* what;
  std::function<void(sample&)> edit;
  zoo_header_status final_status;
  std::vector<decode_status> members;  // status of each member returned
};

void run_cases(const std::vector<hostile_case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sample s;
    c.edit(s);
    for (std::size_t chunk : {std::size_t{65536}, std::size_t{3}}) {
      const zoo_result result = read_zoo(s.archive, chunk);
      EXPECT_EQ(result.final_status, c.final_status) << to_string(result.final_status);
      ASSERT_EQ(result.members.size(), c.members.size());
      for (std::size_t i = 0; i < c.members.size(); ++i) {
        EXPECT_EQ(result.members[i].status, c.members[i]) << i << ": " << to_string(result.members[i].status);
        // Never more than the header's size, whatever the data holds.
        EXPECT_LE(result.members[i].content.size(), result.members[i].entry.original_size);
      }
    }
  }
}

TEST(ZooHostile, ForgedSizes) {
  using zs = zoo_header_status;
  using ds = decode_status;
  run_cases({
      {"original size 4 GiB over a small stored member",
       [](sample& s) {
         put32(s.archive, s.entry(0) + zoo_field::original_size, 0xFFFFFFFFU);
         reseal_entry(s.archive, s.entry(0));
       },
       zs::end,
       {ds::corrupt, ds::ok}},
      {"original size 4 GiB over an LZD member",
       [](sample& s) {
         put32(s.archive, s.entry(1) + zoo_field::original_size, 0xFFFFFFFFU);
         reseal_entry(s.archive, s.entry(1));
       },
       zs::end,
       {ds::ok, ds::corrupt}},
      {"original size smaller than the LZD data holds",
       [](sample& s) {
         put32(s.archive, s.entry(1) + zoo_field::original_size, 5);
         reseal_entry(s.archive, s.entry(1));
       },
       zs::end,
       {ds::ok, ds::corrupt}},
      {"stored member larger than its original size",
       [](sample& s) {
         put32(s.archive, s.entry(0) + zoo_field::original_size, 4);
         reseal_entry(s.archive, s.entry(0));
       },
       zs::end,
       {ds::corrupt, ds::ok}},
      // Its data would now run over the next entry: the chain is damaged.
      {"compressed size 4 GiB",
       [](sample& s) {
         put32(s.archive, s.entry(0) + zoo_field::compressed_size, 0xFFFFFFF0U);
         reseal_entry(s.archive, s.entry(0));
       },
       zs::corrupt,
       {}},
      {"compressed size and next entry past the end of the file",
       [](sample& s) {
         put32(s.archive, s.entry(1) + zoo_field::compressed_size, 0x7FFF0000U);
         put32(s.archive, s.entry(1) + zoo_field::next, 0x7FFFFFFFU);
         reseal_entry(s.archive, s.entry(1));
       },
       zs::truncated,
       {ds::ok, ds::truncated}},
      {"variable part longer than any Zoo writes",
       [](sample& s) { put16(s.archive, s.entry(0) + zoo_field::variable_size, 0xFFFF); },
       zs::corrupt,
       {}},
      {"names longer than the variable part",
       [](sample& s) {
         s.archive[s.entry(0) + zoo_field::variable_part] = 200;
         reseal_entry(s.archive, s.entry(0));
       },
       zs::corrupt,
       {}},
  });
}

TEST(ZooHostile, ChainsThatLoopOrRunBackwards) {
  using zs = zoo_header_status;
  using ds = decode_status;
  const auto next_to = [](std::size_t entry, std::function<std::uint32_t(const sample&)> where) {
    return [entry, where](sample& s) {
      put32(s.archive, s.entry(entry) + zoo_field::next, where(s));
      reseal_entry(s.archive, s.entry(entry));
    };
  };
  run_cases({
      {"an entry naming itself as the next",
       next_to(1, [](const sample& s) { return static_cast<std::uint32_t>(s.entry(1)); }),
       zs::corrupt,
       {ds::ok}},
      {"the second entry pointing back at the first",
       next_to(1, [](const sample& s) { return static_cast<std::uint32_t>(s.entry(0)); }),
       zs::corrupt,
       {ds::ok}},
      {"the next entry inside this entry's data",
       next_to(0, [](const sample& s) { return static_cast<std::uint32_t>(s.data(0) + 2); }),
       zs::corrupt,
       {}},
      {"the next entry inside this entry's header",
       next_to(0, [](const sample& s) { return static_cast<std::uint32_t>(s.entry(0) + 10); }),
       zs::corrupt,
       {}},
      {"data before the entry's own header",
       [](sample& s) {
         put32(s.archive, s.entry(1) + zoo_field::data, static_cast<std::uint32_t>(s.data(0)));
         reseal_entry(s.archive, s.entry(1));
       },
       zs::corrupt,
       {ds::ok}},
      {"first entry inside the archive header",
       [](sample& s) {
         put32(s.archive, 24, 20);
         put32(s.archive, 28, 0U - 20U);
       },
       zs::corrupt,
       {}},
      {"first entry offset and its check disagree", [](sample& s) { put32(s.archive, 28, 0); }, zs::corrupt, {}},
      {"first entry past the end of the file",
       [](sample& s) {
         put32(s.archive, 24, 0x7FFFFFFFU);
         put32(s.archive, 28, 0U - 0x7FFFFFFFU);
       },
       zs::truncated,
       {}},
      {"next entry one byte past where it is",
       next_to(0, [](const sample& s) { return static_cast<std::uint32_t>(s.entry(1) + 1); }),
       zs::corrupt,
       {ds::ok}},
      {"next entry on the last byte of this entry's data",
       next_to(0, [](const sample& s) { return static_cast<std::uint32_t>(s.entry(1) - 1); }),
       zs::corrupt,
       {}},
      {"end entry that claims data",
       [](sample& s) {
         put32(s.archive, s.writer.end_entry() + zoo_field::compressed_size, 10);
         reseal_entry(s.archive, s.writer.end_entry());
       },
       zs::corrupt,
       {ds::ok, ds::ok}},
  });
}

TEST(ZooHostile, ChecksThatFail) {
  using zs = zoo_header_status;
  using ds = decode_status;
  run_cases({
      {"a byte of stored data changed",
       [](sample& s) { s.archive[s.data(0) + 3] ^= 0x20; },
       zs::end,
       {ds::bad_crc, ds::ok}},
      {"data CRC changed",
       [](sample& s) {
         s.archive[s.entry(1) + zoo_field::crc] ^= 1;
         reseal_entry(s.archive, s.entry(1));
       },
       zs::end,
       {ds::ok, ds::bad_crc}},
      {"entry CRC wrong", [](sample& s) { s.archive[s.entry(1) + zoo_field::entry_crc] ^= 1; }, zs::corrupt, {ds::ok}},
      {"a name byte changed under the entry CRC",
       [](sample& s) { s.archive[s.entry(0) + zoo_field::name] = 'X'; },
       zs::corrupt,
       {}},
      {"entry tag wrong", [](sample& s) { s.archive[s.entry(1)] ^= 0xFF; }, zs::corrupt, {ds::ok}},
      {"archive tag wrong", [](sample& s) { s.archive[20] ^= 0xFF; }, zs::not_zoo, {}},
      {"unknown entry type",
       [](sample& s) {
         s.archive[s.entry(0) + zoo_field::type] = 3;
         reseal_entry(s.archive, s.entry(0));
       },
       zs::corrupt,
       {}},
      {"unknown method: reported, the chain goes on",
       [](sample& s) {
         s.archive[s.entry(0) + zoo_field::method] = 7;
         reseal_entry(s.archive, s.entry(0));
       },
       zs::end,
       {ds::unsupported, ds::ok}},
      {"LZD data not opening with a clear code",
       [](sample& s) { s.archive[s.data(1)] = 'A'; },
       zs::end,
       {ds::ok, ds::corrupt}},
  });
}

// A code naming a string not yet in the table: the first string after the
// clear code can only be followed by a byte or the code being defined.
TEST(ZooHostile, LzdCodeBeyondTheTable) {
  // Clear (256), 'A' (65), then 300: nine bits each, low bit first.
  const unsigned codes[] = {256, 65, 300, 257};
  bytes packed;
  std::uint32_t bits = 0;
  unsigned count = 0;
  for (unsigned code : codes) {
    bits |= code << count;
    count += 9;
    while (count >= 8) {
      packed.push_back(static_cast<std::uint8_t>(bits));
      bits >>= 8;
      count -= 8;
    }
  }
  if (count != 0) packed.push_back(static_cast<std::uint8_t>(bits));
  zoo_member m = member("BAD.BIN", 1, "AAA");
  m.packed = packed;
  m.use_packed = true;
  const zoo_result result = read_zoo(zoo_writer().add(m).build());
  ASSERT_EQ(result.members.size(), 1U);
  EXPECT_EQ(result.members[0].status, decode_status::corrupt);
}

TEST(ZooHostile, TruncatedAtEveryByte) {
  const sample s;
  const zoo_result whole = read_zoo(s.archive);
  ASSERT_TRUE(reads_clean(whole));
  for (std::size_t size = 0; size < s.archive.size(); ++size) {
    SCOPED_TRACE(size);
    const bytes cut(s.archive.begin(), s.archive.begin() + static_cast<std::ptrdiff_t>(size));
    const zoo_result result = read_zoo(cut, size % 2 == 0 ? 65536 : 5);
    EXPECT_FALSE(reads_clean(result));
    const bool before_tag = size < 24;
    EXPECT_EQ(result.final_status, before_tag ? zoo_header_status::not_zoo : zoo_header_status::truncated)
        << to_string(result.final_status);
  }
}

struct name_case {
  const char* what;
  std::string short_name, long_name, folder, want;
};

TEST(ZooHostile, NamesAreReportedAsStored) {
  const name_case cases[] = {
      {"parent folder", "LICENSE", "", std::string("..\0", 3), "../LICENSE"},
      {"slashes in the short name", "../../X.EXE", "", "", "../../X.EXE"},
      {"absolute folder", "PASSWD", "", "/etc", "/etc/PASSWD"},
      {"drive letter", "X", "C:\\DOS\\COMMAND.COM", "", "C:\\DOS\\COMMAND.COM"},
      {"control bytes", "A\x01\x1b[2J", std::string("\x7f\xff\r\n", 4), "", std::string("\x7f\xff\r\n", 4)},
      {"NUL inside the long name ends it", "SHORT.TXT", std::string("LONG\0HIDDEN", 11), "", "LONG"},
      {"empty names everywhere", "", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    zoo_member m = member(c.short_name, 0, "x");
    m.long_name = c.long_name;
    m.folder = c.folder;
    const zoo_result result = read_zoo(zoo_writer().add(m).build());
    ASSERT_TRUE(reads_clean(result));
    ASSERT_EQ(result.members.size(), 1U);
    EXPECT_EQ(result.members[0].name, c.want);
    const zoo_entry& entry = result.members[0].entry;
    EXPECT_EQ(std::string(entry.long_name, entry.long_name_size), c.long_name);
    EXPECT_EQ(std::string(entry.folder, entry.folder_size), c.folder);
  }
}

// A 13-byte short name with no NUL still ends inside the field.
TEST(ZooHostile, ShortNameFillingItsField) {
  const zoo_result result = read_zoo(zoo_writer().add(member("ABCDEFGHIJKLMNOP", 0, "x")).build());
  ASSERT_EQ(result.members.size(), 1U);
  EXPECT_STREQ(result.members[0].entry.short_name, "ABCDEFGHIJKLM");
}

TEST(ZooHostile, EntryCountIsBounded) {
  zoo_writer writer;
  zoo_member empty = member("E", 0, "");
  empty.type = 1;  // the smallest entries there are
  for (std::size_t i = 0; i <= zoo_max_entries; ++i) writer.add(empty);
  const bytes archive = writer.build();
  memory_input in(archive);
  zoo_reader reader(in);
  zoo_entry entry{};
  std::size_t entries = 0;
  zoo_header_status status = zoo_header_status::entry;
  while ((status = reader.next(entry)) == zoo_header_status::entry) ++entries;
  EXPECT_EQ(entries, zoo_max_entries);
  EXPECT_EQ(status, zoo_header_status::corrupt);
}

}  // namespace
}  // namespace krondell::test
