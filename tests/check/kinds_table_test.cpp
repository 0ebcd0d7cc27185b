// The kinds table: its built-in kinds, KINDS.TXT lines good and bad, and a
// file's kind from its content first, then its name.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "kinds_table.h"
#include "support/arj_decoys.h"
#include "support/fixtures.h"
#include "support/host_files.h"

namespace krondell::test {
namespace {

const tool_set both{true, true};

std::string bytes_at(std::size_t offset, std::string_view bytes) { return std::string(offset, 'x') + std::string(bytes); }

TEST(KindsTable, ClassifyByContentThenName) {
  struct kind_case {
    const char* name;
    const char* path;
    std::string head;
    tool_set tools;
    FileKind kind;
    const char* rule;  // the rule's name, or "" for none
  };
  const kind_case cases[] = {
      {"a ZIP by content whatever its name", "C:\\UP\\README.TXT", std::string("PK\x03\x04", 4) + "rest", both,
       FileKind::zip, "ZIP"},
      {"an LZH by content", "C:\\UP\\GAME.ZIP", "xx-lh5-", both, FileKind::archive, "LZH"},
      {"a tar by its mark at 257", "C:\\UP\\SRC.DAT", bytes_at(257, "ustar"), both, FileKind::archive, "TAR"},
      {"a ZIP without PKUNZIP is no unpackable archive", "C:\\UP\\GAME.ZIP", std::string("PK\x03\x04", 4), {},
       FileKind::unpackable, "ZIP"},
      {"an ACE archive nothing here reads", "C:\\UP\\GAME.BIN", bytes_at(7, "**ACE**"), both, FileKind::unpackable,
       "ACE"},
      {"a .ZIP whose content says nothing", "C:\\UP\\GAME.ZIP", "garbage", both, FileKind::zip, "ZIP"},
      {"a self-extractor by name", "C:\\UP\\PACK.EXE", "MZ", both, FileKind::exe, ""},
      {"a program by name", "C:\\UP\\TOOL.COM", "\xE9", both, FileKind::com, ""},
      {"an .LZH whose content says nothing", "C:\\UP\\OLD.LZH", "garbage", both, FileKind::archive, "LZH"},
      {"a text file is scanned as itself", "C:\\UP\\README.TXT", "hello", both, FileKind::plain, ""},
      {"a file without a name's extension", "C:\\UP\\README", "hello", both, FileKind::plain, ""},
      {"a short file holds no far signature", "C:\\UP\\A.BIN", "us", both, FileKind::plain, ""},
  };
  const kinds_table table = default_kinds();
  for (const kind_case& c : cases) {
    SCOPED_TRACE(c.name);
    const classified_file got = classify_file(table, c.path, c.head, c.tools);
    EXPECT_EQ(got.kind, c.kind);
    EXPECT_EQ(got.rule == nullptr ? std::string() : got.rule->name, c.rule);
  }
  kinds_table skip = parse_kinds_text("* SKIP\n", default_kinds());
  EXPECT_EQ(classify_file(skip, "C:\\UP\\README.TXT", "hello", both).kind, FileKind::none);
}

TEST(KindsTable, SysopLines) {
  const std::string text =
      "; the board's own kinds\r\n"
      "LZH,LHA 2:2D6C68 unar %1 -o %2\r\n"  // replaces the built-in LZH
      "XYZ 0:58595A21 XYZUNP %1 %2\r\n"     // a new kind
      "SQZ - NONE\r\n"                      // by extension only, no tool
      "* skip\r\n"
      "\r\n"
      "BAD 0:ABC UNPACK %1 %2\r\n"          // odd hex
      "TOOLONG - UNPACK %1 %2\r\n"          // extension of four letters
      "NOP 0:00 UNPACK\r\n"                 // no %1
      "* SOMETIMES\r\n"
      "ONLYONE\r\n";
  const kinds_table table = parse_kinds_text(text, default_kinds());
  const kind_rule* lzh = kind_by_extension(table, "LHA");
  ASSERT_NE(lzh, nullptr);
  EXPECT_EQ(lzh->command, "unar %1 -o %2");
  EXPECT_EQ(unpack_command(*lzh, "C:\\UP\\A.LZH", "C:\\WORK"), "unar C:\\UP\\A.LZH -o C:\\WORK");
  EXPECT_EQ(kind_by_content(table, "xx-lz5-"), nullptr) << "the sysop's LZH line names only -lh";
  const kind_rule* xyz = kind_by_content(table, "XYZ!data");
  ASSERT_NE(xyz, nullptr);
  EXPECT_EQ(xyz->name, "XYZ");
  const kind_rule* sqz = kind_by_extension(table, "sqz");
  ASSERT_NE(sqz, nullptr);
  EXPECT_TRUE(sqz->command.empty());
  EXPECT_FALSE(table.scan_others);
  const std::vector<std::string> errors = {
      "KINDS.TXT line 7: a signature is OFFSET:HEX: '0:ABC'",
      "KINDS.TXT line 8: an extension is 1 to 3 letters or digits: 'TOOLONG'",
      "KINDS.TXT line 9: the command names no archive (%1)",
      "KINDS.TXT line 10: '*' is followed by SCAN or SKIP",
      "KINDS.TXT line 11: a kind is EXTENSIONS SIGNATURES COMMAND",
  };
  EXPECT_EQ(table.errors, errors);
  EXPECT_NE(kind_by_extension(table, "ARJ"), nullptr) << "the defaults stand for what the file does not say";
}

// The ARJ kind alone, so no other kind's chance match in random bytes counts.
// "?Q?" stands for any one character in its place, and only where no
// kind names the extension itself.
TEST(KindsTable, ExtensionPatterns) {
  const kinds_table built_in = default_kinds();
  const kinds_table with_sql = parse_kinds_text("SQL - NONE\r\n", default_kinds());
  struct row {
    const kinds_table* table;
    const char* extension;
    const char* rule;  // its name, or nullptr for none
  };
  const row rows[] = {
      {&built_in, "DQC", "?Q?"}, {&built_in, "cqm", "?Q?"},  {&built_in, "SQL", "?Q?"},
      {&built_in, "QQQ", "?Q?"}, {&built_in, "DQ", nullptr}, {&built_in, "DQCX", nullptr},
      {&built_in, "ZIP", "ZIP"}, {&with_sql, "SQL", "SQL"},  {&with_sql, "TQT", "?Q?"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.extension);
    const kind_rule* found = kind_by_extension(*r.table, r.extension);
    ASSERT_EQ(found != nullptr, r.rule != nullptr);
    if (found != nullptr) {
      EXPECT_EQ(found->name, r.rule);
    }
  }
  EXPECT_TRUE(parse_kinds_text("?Z? - NONE\r\n", default_kinds()).errors.empty()) << "a pattern in KINDS.TXT";
}

kinds_table arj_kind_only() {
  kinds_table table = default_kinds();
  std::erase_if(table.rules, [](const kind_rule& rule) { return rule.name != "ARJ"; });
  return table;
}

// A program holding ARJ's two id bytes before a plausible size is a
// self-extractor only when a real main header (its CRC-32 matching) is
// there: one program in a few hundred holds the bytes by chance.
TEST(KindsTable, AnArjSelfExtractorNeedsARealMainHeader) {
  const kinds_table table = arj_kind_only();
  for (std::uint32_t seed = 0; seed < 30; ++seed) {
    SCOPED_TRACE("program " + std::to_string(seed));
    const std::string program = program_with_arj_decoys(seed, self_extractor_reach);
    EXPECT_EQ(kind_behind_stub(table, program), nullptr);
  }
  const std::string archive = read_host_file(fixture_path("arj/ur_stored.arj").string());
  ASSERT_FALSE(archive.empty());
  struct stub_case {
    std::size_t stub;
    bool arj;
  };
  const stub_case stubs[] = {{2048, true}, {300000, true}, {512 * 1024, true}, {512 * 1024 + 1, false}};
  for (const stub_case& c : stubs) {
    SCOPED_TRACE("an archive behind a stub of " + std::to_string(c.stub));
    const std::string self_extractor = (program_with_arj_decoys(99, c.stub) + archive).substr(0, self_extractor_reach);
    const kind_rule* found = kind_behind_stub(table, self_extractor);
    EXPECT_EQ(found != nullptr, c.arj);
    if (found != nullptr) {
      EXPECT_EQ(found->name, "ARJ");
    }
  }
}

}  // namespace
}  // namespace krondell::test
