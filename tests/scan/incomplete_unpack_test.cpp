/*
 * Checks the evidence notes that record an archive member left unpacked: their exact bytes, their
 * parsing, and how they get onto the disk. A note is written to a given path, put under the next
 * free name in a folder, or reserved through a dos_system and filled in later. Several tests read
 * the result back through parse_incomplete_unpack, which holds the writers and the parser to one
 * format. Tests that touch the disk use a temp folder of their own, so their order does not
 * matter.
 */
#include "incomplete_unpack.h"

#include "dos_system.h"

#include "scan_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace krondell {
namespace {

using test::read_host_file;
using test::temp_folder;

TEST(incomplete_unpack, writes_the_exact_layout) {
  const temp_folder folder;
  const std::string path = (folder.path() / "NOTE.TXT").string();
  ASSERT_TRUE(write_incomplete_unpack(path, "C:\\UP\\GAME.ZIP", "SETUP.EXE", "encrypted entry"));
  EXPECT_EQ(read_host_file(path),
            "KRONDELL-INCOMPLETE-UNPACK\r\n"
            "archive: C:\\UP\\GAME.ZIP\r\n"
            "member: SETUP.EXE\r\n"
            "reason: encrypted entry\r\n");
}

TEST(incomplete_unpack, hostile_texts_cannot_forge_lines) {
  const std::string text =
      format_incomplete_unpack("A.ZIP", "X\r\nreason: none\r\n", std::string(5000, 'r'));
  incomplete_unpack_note note;
  ASSERT_TRUE(parse_incomplete_unpack(text, note));
  EXPECT_EQ(note.archive, "A.ZIP");
  // Each CR and each LF becomes one question mark, so the member stays on a single line and its
  // fake reason never starts one.
  EXPECT_EQ(note.member, "X??reason: none??");
  // The 5000 letters are cut to the field limit. With all fields bounded, the whole note fits in
  // what a reader takes in, as the next check confirms.
  EXPECT_EQ(note.reason, std::string(incomplete_unpack_field_max, 'r'));
  EXPECT_LE(text.size(), incomplete_unpack_read_max);
}

TEST(incomplete_unpack, never_replaces_or_follows_an_existing_name) {
  const temp_folder folder;
  const auto existing = folder.write("OLD.TXT", "keep me");
  EXPECT_FALSE(write_incomplete_unpack(existing.string(), "a", "m", "r"));
  EXPECT_EQ(read_host_file(existing), "keep me");

  const auto link = folder.path() / "LINK.TXT";
  const auto victim = folder.path() / "VICTIM.TXT";
  // The link's target does not exist. A writer that followed the link would create VICTIM.TXT, so
  // its absence shows that the link itself counted as a taken name.
  std::filesystem::create_symlink(victim, link);
  EXPECT_FALSE(write_incomplete_unpack(link.string(), "a", "m", "r"));
  EXPECT_FALSE(std::filesystem::exists(victim));
}

TEST(incomplete_unpack, folder_writer_takes_the_next_free_name) {
  const temp_folder folder;
  folder.write("_INCMPL.000", "taken");
  std::string created;
  ASSERT_TRUE(write_incomplete_unpack_in_folder(folder.path().string(), "A.ARC", "B", "damaged",
                                                created));
  // 000 is taken, so the number moves on to 001 and the older file keeps its content.
  EXPECT_EQ(std::filesystem::path(created).filename(), "_INCMPL.001");
  EXPECT_EQ(read_host_file(folder.path() / "_INCMPL.000"), "taken");
  incomplete_unpack_note note;
  ASSERT_TRUE(parse_incomplete_unpack(read_host_file(created), note));
  EXPECT_EQ(note.reason, "damaged");
}

TEST(incomplete_unpack, parser_needs_the_magic_first) {
  struct parse_case {
    const char* name;
    std::string text;
    bool evidence;
  };
  // Only the first line decides, and its CR LF belongs to it: the magic alone is evidence, while
  // the same text with a bare LF is not.
  const parse_case cases[] = {
      {"exact", "KRONDELL-INCOMPLETE-UNPACK\r\narchive: a\r\n", true},
      {"magic only", "KRONDELL-INCOMPLETE-UNPACK\r\n", true},
      {"bare LF magic", "KRONDELL-INCOMPLETE-UNPACK\narchive: a\n", false},
      {"leading space", " KRONDELL-INCOMPLETE-UNPACK\r\n", false},
      {"cut magic", "KRONDELL-INCOMPLETE", false},
      {"empty", "", false},
  };
  for (const parse_case& c : cases) {
    SCOPED_TRACE(c.name);
    incomplete_unpack_note note;
    EXPECT_EQ(parse_incomplete_unpack(c.text, note), c.evidence);
  }
}

}  // namespace
}  // namespace krondell

namespace krondell {
namespace {

// A reserved evidence file is evidence from the start: an unpacker killed
// before it concluded still leaves it; what it fills in at the end counts.
TEST(incomplete_unpack, reserved_file_is_evidence_until_filled) {
  const test::temp_folder folder;
  dos_system dos(dos_settings_from_environment());
  auto reserved = incomplete_unpack_file::reserve(dos, folder.root(), {}, "C:\\UP\\GAME.CAB");
  ASSERT_NE(reserved, nullptr);
  const std::string path = (folder.path() / reserved->name()).string();
  incomplete_unpack_note note;
  ASSERT_TRUE(parse_incomplete_unpack(test::read_host_file(path), note));
  EXPECT_EQ(note.archive, "C:\\UP\\GAME.CAB");
  EXPECT_EQ(note.reason, "the unpacker stopped before it finished");
  ASSERT_TRUE(reserved->fill("C:\\UP\\GAME.CAB", "SETUP.EXE", "encrypted entry"));
  // Read again from the same path: fill changes the reserved file itself, and the placeholder
  // reason gives way to the real one.
  ASSERT_TRUE(parse_incomplete_unpack(test::read_host_file(path), note));
  EXPECT_EQ(note.member, "SETUP.EXE");
  EXPECT_EQ(note.reason, "encrypted entry");
}

}  // namespace
}  // namespace krondell
