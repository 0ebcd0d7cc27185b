// Hand-made hostile ARJ archives: names the reader must report as stored,
// sizes it must never trust, truncation at every byte, CRC mismatches in
// every header, malformed header fields, members it must not decode, and
// the bounds of the self-extractor search.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "arj_test_support.h"
#include "support/arj_decoys.h"
#include "support/memory_streams.h"

namespace krondell::test {
namespace {

// ---------------------------------------------------------------- names

TEST(ArjNames, StoredNameBytesAreReportedAsTheyAre) {
  // Parent steps, drive letters, absolute paths, control bytes and high bytes must all come back
  // byte for byte, so a reader that normalised or dropped any of them would fail. The longest name
  // fills a header of arj_max_header bytes: the 2 taken off leave room for the NUL after the name
  // and the one after the empty comment.
  const std::string names[] = {
      "..\\..\\AUTOEXEC.BAT",
      "../../etc/passwd",
      "C:\\COMMAND.COM",
      "D:REPORT.TXT",
      "/absolute/path.txt",
      "SUB\\..\\..\\UP.TXT",
      std::string("CTRL\x01\x1b[2J\x7f.TXT"),
      std::string("\xff\xfe\x80 HIGH.TXT"),
      std::string(arj_max_header - arj_min_first_header - 2, 'N'),  // as long as a header allows
  };
  for (const std::string& name : names) {
    // The cut only keeps the trace of the longest name short; the comparison below uses the full
    // name.
    SCOPED_TRACE(name.substr(0, 40));
    const bytes archive = arj_builder().stored(name, "content").end().build();
    const arj_result result = read_arj(archive, 5);
    EXPECT_EQ(result.final_status, arj_header_status::end) << to_string(result.final_status);
    ASSERT_EQ(result.members.size(), 1U);
    EXPECT_EQ(result.members[0].name, name);
    EXPECT_EQ(result.members[0].status, decode_status::ok);
  }
}

// ---------------------------------------------------------------- sizes

TEST(ArjSizes, ForgedSizesAreNeverTrusted) {
  struct Case {
    const char* what;
    std::uint8_t method;
    std::uint32_t compressed_size;
    std::uint32_t original_size;
    decode_status member;
    arj_header_status final_status;
    // An upper bound, not an exact size. The two coded rows put it at the forged size, so for them
    // the 64 KiB check in the loop is the one that bites.
    std::size_t most_written;
  };
  // The member's real data is 7 bytes ("content").
  const Case cases[] = {
      {"stored, original size forged to 4 GiB", 0, 7, 0xFFFFFFFFU, decode_status::corrupt, arj_header_status::end, 7},
      {"stored, original size short", 0, 7, 3, decode_status::corrupt, arj_header_status::end, 3},
      {"stored, packed size forged to 4 GiB", 0, 0xFFFFFFFFU, 7, decode_status::truncated, arj_header_status::truncated,
       7},
      {"Huffman, original size forged to 4 GiB", 1, 7, 0xFFFFFFFFU, decode_status::corrupt, arj_header_status::end,
       0xFFFFFFFFU},
      {"fast, original size forged to 4 GiB", 4, 7, 0xFFFFFFFFU, decode_status::corrupt, arj_header_status::end,
       0xFFFFFFFFU},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    arj_header_fields fields;
    fields.name = "BOMB.TXT";
    fields.method = c.method;
    fields.compressed_size = c.compressed_size;
    fields.original_size = c.original_size;
    // The checksum fits the real seven bytes in every row, so the expected statuses come from the
    // sizes. Where the packed size is forged, extraction runs into the end of the archive, and
    // both the member and the final status are `truncated`.
    fields.crc32 = crc32_of("content");
    const bytes archive = arj_builder().member(fields, to_bytes("content")).end().build();
    const arj_result result = read_arj(archive);
    ASSERT_EQ(result.members.size(), 1U);
    EXPECT_EQ(result.members[0].status, c.member) << to_string(result.members[0].status);
    EXPECT_LE(result.members[0].content.size(), c.most_written);
    // Bits past the data are not content: a few bytes never decode to much.
    EXPECT_LE(result.members[0].content.size(), 64U * 1024U);
    EXPECT_EQ(result.final_status, c.final_status) << to_string(result.final_status);
  }
}

TEST(ArjSizes, AnOutputThatRefusesStopsTheMember) {
  const bytes archive = arj_builder().stored("A.TXT", std::string(5000, 'a')).stored("B.TXT", "b").end().build();
  memory_input in(archive);
  arj_reader reader(in);
  arj_entry entry{};
  ASSERT_EQ(reader.next(entry), arj_header_status::entry);
  memory_output small(100);
  // `stopped` keeps an output's refusal apart from damage: the member is intact, but its 5000
  // bytes do not fit in an output limited to 100. The call leaves packed data unread, which the
  // following next() has to pass before it finds B.TXT.
  EXPECT_EQ(reader.extract(entry, small), decode_status::stopped);
  // The reader still moves to the next member.
  ASSERT_EQ(reader.next(entry), arj_header_status::entry);
  EXPECT_EQ(entry.stored_name(), "B.TXT");
}

// ---------------------------------------------------------------- truncation

TEST(ArjTruncation, ACutAtAnyByteIsReportedAndNeverReadsClean) {
  // A member with an extended header, so cuts land in every field.
  arj_header_fields fields;
  fields.name = "EXT.TXT";
  fields.comment = "a comment";
  fields.compressed_size = 5;
  fields.original_size = 5;
  fields.crc32 = crc32_of("hello");
  arj_builder builder;
  // The order is fixed by the format: basic header, extended headers, a zero size of two bytes
  // that ends their chain, then the data. Without the zero size the first two bytes of "hello"
  // would be read as the size of another extended header.
  builder.header_bytes(arj_builder::basic_header(fields)).extended(to_bytes("extended data")).raw({0, 0});
  // build() returns a copy and leaves the builder usable, so its size at this point is the offset
  // just past "hello".
  const std::size_t first_data_end = builder.raw(to_bytes("hello")).build().size();
  const bytes whole = builder.stored("LAST.TXT", "last").end().build();
  // The end of the archive is four bytes, the header id and a size of 0, so the data of LAST.TXT
  // stops four bytes before the end.
  const std::size_t last_data_end = whole.size() - 4;
  // The uncut archive must read to its end first, or the cuts below would prove nothing.
  ASSERT_EQ(read_arj(whole).final_status, arj_header_status::end);
  for (std::size_t cut = 0; cut < whole.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const bytes part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
    const arj_result result = read_arj(part, 3);
    // Too short to hold a header id and size: nothing says ARJ.
    const arj_header_status want = cut < 4 ? arj_header_status::not_arj : arj_header_status::truncated;
    EXPECT_EQ(result.final_status, want) << to_string(result.final_status);
    // A member reads clean only when all of its data is there.
    for (std::size_t i = 0; i < result.members.size(); ++i) {
      // A cut exactly at the end of a member's data still lets that member read as ok, hence the
      // check for at least that offset. The final status is `truncated` even then, because the
      // next header or the end mark is gone.
      if (result.members[i].status == decode_status::ok) {
        EXPECT_GE(cut, i == 0 ? first_data_end : last_data_end);
      }
    }
  }
}

TEST(ArjTruncation, ExtendedHeadersKeepTheMemberIntactAtEveryReadSize) {
  arj_header_fields fields;
  fields.name = "EXT.TXT";
  fields.compressed_size = 5;
  fields.original_size = 5;
  fields.crc32 = crc32_of("hello");
  arj_builder builder;
  // The first extended header has 3000 bytes, more than the 2600 a basic header may have, so it
  // must not be held to that limit. The second, of one byte, shows that the reader follows a chain
  // and does not stop after one.
  builder.header_bytes(arj_builder::basic_header(fields)).extended(bytes(3000, 'x')).extended(to_bytes("e"));
  const bytes whole = builder.raw({0, 0}).raw(to_bytes("hello")).end().build();
  // Read sizes from 1 to 64 move the refill boundary through the headers, so that sizes, checksums
  // and names are each split at different places.
  for (std::size_t chunk = 1; chunk <= 64; ++chunk) {
    SCOPED_TRACE("read chunk " + std::to_string(chunk));
    const arj_result result = read_arj(whole, chunk);
    EXPECT_EQ(result.final_status, arj_header_status::end);
    ASSERT_EQ(result.members.size(), 1U);
    EXPECT_EQ(result.members[0].name, "EXT.TXT");
    EXPECT_EQ(std::string(result.members[0].content.begin(), result.members[0].content.end()), "hello");
  }
}

// ---------------------------------------------------------------- CRCs

TEST(ArjChecks, AChangedByteInAnyHeaderOrMemberIsCaught) {
  arj_header_fields fields;
  fields.name = "EXT.TXT";
  fields.compressed_size = 5;
  fields.original_size = 5;
  fields.crc32 = crc32_of("hello");
  arj_builder builder;
  // The offsets are measured as the archive grows, so the cases can aim from the end of each part.
  // Two zero bytes follow the checksum of the main header, which makes main_end - 3 its last
  // checksum byte; nothing follows the local header's checksum yet, so there it is local_end - 1.
  // The byte at local_end - 8 is the last 'X' of "EXT.TXT", before a 'T', two NULs and the four
  // checksum bytes.
  const std::size_t main_end = builder.build().size();
  builder.header_bytes(arj_builder::basic_header(fields));
  const std::size_t local_end = builder.build().size();
  builder.extended(to_bytes("extended data")).raw({0, 0});
  const std::size_t extended_end = builder.build().size();
  const bytes whole = builder.raw(to_bytes("hello")).end().build();

  struct Case {
    const char* what;
    std::size_t at;
    arj_header_status final_status;
    decode_status member;  // when a member is returned
  };
  // A broken main header sends the search on, as in ARJ, to the member's
  // header, which then stands as the main header: what follows it is its
  // data, not a header.
  const Case cases[] = {
      {"main header field", 10, arj_header_status::corrupt, decode_status::ok},
      {"main header CRC", main_end - 3, arj_header_status::corrupt, decode_status::ok},
      {"local header name", local_end - 8, arj_header_status::corrupt, decode_status::ok},
      {"local header CRC", local_end - 1, arj_header_status::corrupt, decode_status::ok},
      {"extended header data", local_end + 4, arj_header_status::corrupt, decode_status::ok},
      {"extended header CRC", extended_end - 3, arj_header_status::corrupt, decode_status::ok},
      {"member data", extended_end + 1, arj_header_status::end, decode_status::bad_crc},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bytes changed = whole;
    // This flips one bit, which always changes the byte and which a CRC-32 always detects. In the
    // member data it turns the 'e' of "hello" into 'E'.
    changed[c.at] ^= 0x20;
    const arj_result result = read_arj(changed);
    EXPECT_EQ(result.final_status, c.final_status) << to_string(result.final_status);
    // The expected member status counts only when the headers are intact. With a damaged header no
    // member may be handed out, even if its data is good.
    if (c.final_status == arj_header_status::end) {
      ASSERT_EQ(result.members.size(), 1U);
      EXPECT_EQ(result.members[0].status, c.member) << to_string(result.members[0].status);
    } else {
      EXPECT_TRUE(result.members.empty());
    }
  }
}

// ---------------------------------------------------------------- fields

TEST(ArjFields, MalformedHeadersAreCorrupt) {
  struct Case {
    const char* what;
    bytes local;  // what follows the main header
  };
  arj_header_fields fields;
  fields.name = "A.TXT";
  const bytes good = arj_builder::basic_header(fields);
  // Changes one byte of a good header and packs it again. header_bytes() computes the checksum
  // over the changed bytes, so the header passes that check and has to be refused for the field
  // itself. Offset 0 holds the first-header size.
  auto with = [&good](std::size_t at, std::uint8_t value) {
    bytes basic = good;
    basic[at] = value;
    return arj_builder().header_bytes(basic).raw({0, 0}).end().build();
  };
  // Cutting the header just after the five characters of the name also removes the comment, so no
  // NUL is left anywhere for the name to end at.
  bytes no_name_end = good;
  no_name_end.resize(arj_min_first_header + 5);  // "A.TXT" with no NUL after it
  // The header is 20 bytes long and says so in its first byte, so it agrees with itself and can
  // only be refused for being shorter than the fixed fields.
  bytes short_header(20, 0);
  short_header[0] = 20;
  // The size past the largest is 0x0A29, or 2601, one more than allowed. The 2700 bytes behind it
  // would cover such a header and its checksum, so the refusal cannot be put down to a lack of
  // data.
  const Case cases[] = {
      {"first-header size below the fixed fields", with(0, arj_min_first_header - 1)},
      {"first-header size past the header", with(0, static_cast<std::uint8_t>(good.size() + 1))},
      {"name without its NUL", arj_builder().header_bytes(no_name_end).raw({0, 0}).end().build()},
      {"header shorter than its fixed fields", arj_builder().header_bytes(short_header).raw({0, 0}).end().build()},
      {"header size past the largest", arj_builder().raw({0x60, 0xEA, 0x29, 0x0A}).raw(bytes(2700, 0)).build()},
      {"wrong header id", arj_builder().raw({0x60, 0xEB, 0, 0}).build()},
      {"stray bytes instead of a header", arj_builder().raw(to_bytes("PK\x03\x04")).build()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const arj_result result = read_arj(c.local);
    // The main header is good in every case, so the search for one is over. A bad header after it
    // must give `corrupt`, not `not_arj` and not a further search.
    EXPECT_EQ(result.final_status, arj_header_status::corrupt) << to_string(result.final_status);
    EXPECT_TRUE(result.members.empty());
  }
}

TEST(ArjFields, MembersThatCannotBeDecodedAreReportedNotRead) {
  struct Case {
    const char* what;
    std::uint8_t flags;
    std::uint8_t method;
    std::uint8_t file_type;
    arj_member member;
  };
  const Case cases[] = {
      {"garbled", arj_flag_garbled, 1, arj_type_binary, arj_member::encrypted},
      {"garbled and stored", arj_flag_garbled, 0, arj_type_binary, arj_member::encrypted},
      {"continued in the next volume", arj_flag_volume, 0, arj_type_binary, arj_member::split},
      {"continued from the last volume", arj_flag_extfile, 0, arj_type_binary, arj_member::split},
      {"method 5", 0, 5, arj_type_binary, arj_member::unsupported},
      {"method 8 (no data)", 0, 8, arj_type_binary, arj_member::unsupported},
      {"method 255", 0, 255, arj_type_binary, arj_member::unsupported},
      {"a comment header among members", 0, 0, arj_type_comment, arj_member::unsupported},
      {"file type 9", 0, 0, 9, arj_member::unsupported},
      {"7-bit text", 0, 0, arj_type_text, arj_member::readable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    arj_header_fields fields;
    fields.name = "ODD.TXT";
    fields.flags = c.flags;
    fields.method = c.method;
    fields.file_type = c.file_type;
    // Sizes and checksum fit "hello" in every row, so flags, method and file type alone decide the
    // outcome. The text row shows that the same data is decoded when none of them stands in the
    // way.
    fields.compressed_size = 5;
    fields.original_size = 5;
    fields.crc32 = crc32_of("hello");
    // NEXT.TXT shows that a refused member's data is skipped by its packed size. If it were not,
    // the reader would look for a header inside "hello".
    const bytes archive = arj_builder().member(fields, to_bytes("hello")).stored("NEXT.TXT", "next").end().build();
    const arj_result result = read_arj(archive);
    EXPECT_EQ(result.final_status, arj_header_status::end);
    ASSERT_EQ(result.members.size(), 2U);
    EXPECT_EQ(result.members[0].member, c.member);
    if (c.member == arj_member::readable) {
      EXPECT_EQ(result.members[0].status, decode_status::ok);
    } else {
      EXPECT_EQ(result.members[0].status, decode_status::unsupported);
      EXPECT_TRUE(result.members[0].content.empty());
    }
    EXPECT_EQ(result.members[1].status, decode_status::ok);
  }
}

TEST(ArjFields, DirectoriesAndLabelsArePassedOverWithTheirData) {
  bytes archive;
  {
    arj_builder builder;
    // Unlike the comment header in the test above, these types are not returned as members at all
    // and only raise skipped_entries. Their six data bytes must still be skipped, or "hidden"
    // would be read as the next header.
    for (std::uint8_t type : {std::uint8_t{arj_type_directory}, std::uint8_t{arj_type_volume_label},
                              std::uint8_t{arj_type_chapter_label}}) {
      arj_header_fields fields;
      fields.name = "HIDDEN";
      fields.file_type = type;
      fields.compressed_size = 6;  // data a folder should not have
      builder.member(fields, to_bytes("hidden"));
    }
    archive = builder.stored("FILE.TXT", "file").end().build();
  }
  const arj_result result = read_arj(archive);
  EXPECT_EQ(result.final_status, arj_header_status::end);
  ASSERT_EQ(result.members.size(), 1U);
  EXPECT_EQ(result.members[0].name, "FILE.TXT");
  EXPECT_EQ(result.members[0].status, decode_status::ok);
  EXPECT_EQ(result.skipped_entries, 3U);
}

// ---------------------------------------------------------------- stub

TEST(ArjStub, TheMainHeaderIsSearchedForWithinTheStubLimitOnly) {
  const bytes archive = arj_builder().stored("A.TXT", "a").end().build();
  struct Case {
    std::uint64_t stub;
    arj_header_status final_status;
  };
  const Case cases[] = {
      {0, arj_header_status::end},
      {1, arj_header_status::end},
      {arj_max_stub_bytes, arj_header_status::end},
      {arj_max_stub_bytes + 1, arj_header_status::not_arj},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("stub of " + std::to_string(c.stub));
    // The fill also puts 0x60 right before the real id, giving 0x60 0x60 0xEA. A search that moved
    // past both bytes after a failed match would miss the header. The limit is inclusive: a header
    // starting at arj_max_stub_bytes is found, one starting a byte later is not.
    bytes data(static_cast<std::size_t>(c.stub) + archive.size(), 0x60);  // every byte a false start
    std::copy(archive.begin(), archive.end(), data.begin() + static_cast<std::ptrdiff_t>(c.stub));
    const arj_result result = read_arj(data, 4099);
    EXPECT_EQ(result.final_status, c.final_status) << to_string(result.final_status);
    if (c.final_status == arj_header_status::end) {
      EXPECT_EQ(result.stub_bytes, c.stub);
      ASSERT_EQ(result.members.size(), 1U);
      EXPECT_EQ(result.members[0].status, decode_status::ok);
    }
  }
}

TEST(ArjStub, AStubPackedWithNearMissHeadersExhaustsTheSearchBudget) {
  const bytes archive = arj_builder().stored("A.TXT", "a").end().build();
  // Each decoy has the id and the largest size, so each costs a checksum
  // of a whole header before it fails.
  const std::size_t decoys = 2 * arj_max_search_crc_bytes / arj_max_header / 4 * 4;
  bytes data;
  for (std::size_t i = 0; i < decoys; ++i) data.insert(data.end(), {0x60, 0xEA, 0x28, 0x0A});
  data.insert(data.end(), archive.begin(), archive.end());
  // The real archive lies within the stub limit, so only the budget can keep the search from it.
  ASSERT_LE(data.size(), arj_max_stub_bytes);
  // Giving up is reported as `corrupt`; `not_arj` is kept for a search that finished and found
  // nothing.
  EXPECT_EQ(read_arj(data).final_status, arj_header_status::corrupt);
}

// The seed fixes the program's bytes, so a failure can be repeated from the seed alone.
bytes program_with_decoys(std::uint32_t seed, std::size_t size) {
  const std::string program = program_with_arj_decoys(seed, size);
  return bytes(program.begin(), program.end());
}

// `first` is taken by value, so the caller's stub stays as it was and can be used again for the
// other cases.
bytes joined(bytes first, const bytes& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// The search over a file's first bytes says what the reader says on the
// whole file: the checker goes by it to tell an ARJ self-extractor.
TEST(ArjStub, TheSearchOverFirstBytesAgreesWithTheReader) {
  const bytes archive = arj_builder().stored("A.TXT", "a").end().build();
  const bytes decoy_stub = program_with_decoys(7, 40000);
  bytes cut_inside_header = joined(decoy_stub, archive);
  // Twenty bytes of the archive remain: the id, the size and 16 bytes of the header, fewer than
  // its fixed fields need. The search must say `truncated`, since the checksum cannot be tested.
  cut_inside_header.resize(decoy_stub.size() + 20);
  bytes near_misses;
  for (std::size_t i = 0; i < 2 * arj_max_search_crc_bytes / arj_max_header; ++i)
    near_misses.insert(near_misses.end(), {0x60, 0xEA, 0x28, 0x0A});
  struct Case {
    const char* name;
    bytes file;
    arj_header_status want;
    // Compared only when a header is found; the other rows put 0 here as a filler.
    std::uint64_t offset;
  };
  const Case cases[] = {
      {"a program with decoys only", program_with_decoys(1, 300000), arj_header_status::not_arj, 0},
      {"an archive behind decoys", joined(decoy_stub, archive), arj_header_status::entry, decoy_stub.size()},
      {"an archive alone", archive, arj_header_status::entry, 0},
      {"at the search's last offset", joined(bytes(arj_max_stub_bytes, 0x60), archive), arj_header_status::entry,
       arj_max_stub_bytes},
      {"one byte past it", joined(bytes(arj_max_stub_bytes + 1, 0x60), archive), arj_header_status::not_arj, 0},
      {"the file ends inside the header", cut_inside_header, arj_header_status::truncated, 0},
      {"a stub of near misses", joined(near_misses, archive), arj_header_status::corrupt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint64_t offset = 0;
    // The second call sits in the failure message and runs only when the check fails.
    EXPECT_EQ(find_arj_main_header(c.file, offset), c.want) << to_string(find_arj_main_header(c.file, offset));
    const arj_result read = read_arj(c.file, 4099);
    // The two sides name success differently: the search answers `entry` when it finds a main
    // header, while the reader goes on through the members and finishes with `end`. All other
    // statuses must be equal.
    if (c.want == arj_header_status::entry) {
      EXPECT_EQ(offset, c.offset);
      EXPECT_EQ(read.stub_bytes, c.offset);
      EXPECT_EQ(read.final_status, arj_header_status::end) << to_string(read.final_status);
    } else {
      EXPECT_EQ(read.final_status, c.want) << to_string(read.final_status);
    }
  }
}

// Random programs of every size up to the search's reach: none of their
// decoys is taken for a main header, by the search or by the reader.
TEST(ArjStub, ProgramsHoldingTheIdBytesAreNoArchives) {
  for (std::uint32_t seed = 0; seed < 40; ++seed) {
    // Sizes grow from 1000 bytes in steps of a fortieth of the search's reach, so the decoys fall
    // at many distances from the end of the program.
    const bytes program = program_with_decoys(seed, 1000 + seed * (arj_main_header_reach / 40));
    SCOPED_TRACE("program " + std::to_string(seed) + " of " + std::to_string(program.size()) + " bytes");
    std::uint64_t offset = 0;
    const arj_header_status found = find_arj_main_header(program, offset);
    // Both answers mean that no header was accepted. `truncated` is allowed because id bytes near
    // the end can state a size that runs past the last byte. Whichever it is, the reader must give
    // the same one.
    EXPECT_TRUE(found == arj_header_status::not_arj || found == arj_header_status::truncated) << to_string(found);
    EXPECT_EQ(read_arj(program).final_status, found);
  }
}

TEST(ArjStub, DataWithNoMainHeaderIsNotArj) {
  // Empty input and a bare "MZ" count as `not_arj` too, not as `truncated`: without a header id
  // there is no sign of an archive that was cut short.
  const std::vector<bytes> inputs = {{}, to_bytes("MZ"), bytes(10000, 0), to_bytes("PK\x03\x04 not an ARJ at all")};
  for (const bytes& input : inputs) {
    EXPECT_EQ(read_arj(input).final_status, arj_header_status::not_arj);
  }
}

}  // namespace
}  // namespace krondell::test
