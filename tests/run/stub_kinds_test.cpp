// The formats' table both the checker and UNPACK read: ARJ's weak id bytes
// make a file ARJ only where a main header that checks starts there, and a
// program is the same kind to the checker as to UNPACK's own search.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "archive_kind.h"
#include "kinds_table.h"
#include "support/fixtures.h"
#include "support/host_files.h"

namespace krondell::test {
namespace {

const tool_set both{true, true};

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string arj_fixture(const char* name) { return read_host_file(fixture_path(std::string("arj/") + name).string()); }

// 60 EA, a plausible header size and bytes that are no header.
std::string arj_id_before_junk() {
  std::string head("\x60\xea\x28\x00", 4);
  for (int i = 0; i < 200; ++i) head.push_back(static_cast<char>(i * 37 + 11));
  return head;
}

// A program whose every few bytes are ARJ's id and the largest header size:
// the main header search checksums its budget away and gives up.
std::string program_packed_with_arj_ids() {
  std::string program = "MZ" + std::string(self_extractor_reach - 2, '\x90');
  for (std::size_t at = 16; at + 4 <= program.size(); at += 8) program.replace(at, 4, "\x60\xea\x28\x0a", 4);
  return program;
}

TEST(ArchiveSignatures, ArjByContentOnlyWhereAMainHeaderChecks) {
  const std::string arj = arj_fixture("ur_stored.arj");
  ASSERT_FALSE(arj.empty());
  const std::string text = "\x60\xea" "Dear sysop, here is the file list you asked for.\r\n";
  const kinds_table sysop_copy = parse_kinds_text("ARJ 0:60EA UNPACK %1 %2\r\n", default_kinds());
  struct head_case {
    const char* name;
    const kinds_table* table;
    const char* path;
    std::string head;
    FileKind kind;
    const char* rule;  // the rule's name, or "" for none
  };
  const kinds_table built_in = default_kinds();
  const head_case cases[] = {
      {"a text that opens with 60 EA", &built_in, "C:\\UP\\NOTES.TXT", text, FileKind::plain, ""},
      {"60 EA and a plausible size before junk", &built_in, "C:\\UP\\DATA.BIN", arj_id_before_junk(), FileKind::plain,
       ""},
      {"the same junk under an ARJ name", &built_in, "C:\\UP\\DATA.ARJ", arj_id_before_junk(), FileKind::archive,
       "ARJ"},
      {"a real ARJ under another name", &built_in, "C:\\UP\\DATA.BIN", arj, FileKind::archive, "ARJ"},
      {"an ARJ header cut short", &built_in, "C:\\UP\\DATA.BIN", arj.substr(0, 20), FileKind::plain, ""},
      {"the sysop's own 0:60EA line, junk", &sysop_copy, "C:\\UP\\DATA.BIN", arj_id_before_junk(), FileKind::plain,
       ""},
      {"the sysop's own 0:60EA line, a real ARJ", &sysop_copy, "C:\\UP\\DATA.BIN", arj, FileKind::archive, "ARJ"},
  };
  for (const head_case& c : cases) {
    SCOPED_TRACE(c.name);
    const classified_file got = classify_file(*c.table, c.path, c.head, both);
    EXPECT_EQ(got.kind, c.kind);
    EXPECT_EQ(got.rule == nullptr ? std::string() : got.rule->name, c.rule);
  }
}

// Every ARJ of the collection is ARJ by its content, whatever its name,
// but those whose main header itself is broken.
TEST(ArchiveSignatures, EveryArjFixtureIsArjByContent) {
  const kinds_table table = default_kinds();
  // Its header bytes are mangled: the ARJ reader finds no main header in it.
  const std::vector<std::string> broken_main_header = {"cc_zero_sized_headers-fail.arj"};
  std::vector<std::filesystem::path> folders = {collection_fixtures() / "arj"};
  if (shared_fixtures_missing().empty()) folders.push_back(shared_fixtures() / "arj");
  int found = 0;
  for (const std::filesystem::path& folder : folders) {
    for (const std::string& name : host_names(folder.string())) {
      const std::string archive = read_host_file((folder / name).string());
      if (archive.compare(0, 2, "\x60\xea") != 0) continue;
      SCOPED_TRACE((folder / name).string());
      const classified_file got =
          classify_file(table, "C:\\UP\\UPLOAD.DAT", archive.substr(0, signature_reach(table)), both);
      const bool arj = got.rule != nullptr && got.rule->name == "ARJ";
      const bool broken = std::count(broken_main_header.begin(), broken_main_header.end(), name) > 0;
      EXPECT_EQ(arj, !broken);
      found += arj ? 1 : 0;
    }
  }
  EXPECT_GE(found, 10);
}

// Programs that merely hold ARJ's id bytes are programs to both the checker
// and UNPACK; behind a stub, a real ARJ makes a self-extractor.
TEST(ArchiveSignatures, AProgramIsArjOnlyByAMainHeaderThatChecks) {
  const kinds_table table = default_kinds();
  const std::string arj = arj_fixture("ur_stored.arj");
  ASSERT_FALSE(arj.empty());
  const std::string stub = "MZ" + std::string(4000, '\x90');
  struct program_case {
    const char* name;
    std::string program;
    bool arj;
  };
  const program_case cases[] = {
      {"60 EA and junk in a program", stub + arj_id_before_junk() + stub, false},
      {"a program packed with ARJ ids, where the search gives up", program_packed_with_arj_ids(), false},
      {"a real ARJ behind a stub", stub + arj, true},
      {"a real ARJ behind 60 EA and junk", stub + arj_id_before_junk() + arj, true},
  };
  for (const program_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string head = c.program.substr(0, self_extractor_reach);
    const kind_rule* checker = kind_behind_stub(table, head);
    EXPECT_EQ(checker != nullptr && checker->name == "ARJ", c.arj);
    EXPECT_EQ(checker != nullptr, c.arj);
    EXPECT_EQ(find_self_extractor_archive(as_bytes(head)).kind == archive_kind::arj, c.arj);
  }
}

// The rule the checker gives a program, by UNPACK's name of what its own
// search finds there; none for none.
std::string rule_for_unpack_kind(archive_kind kind) {
  static const std::map<archive_kind, std::string> rules = {
      {archive_kind::lzh, "LZH"}, {archive_kind::rar4, "RAR"}, {archive_kind::rar5, "RAR"},
      {archive_kind::seven_zip, "7Z"}, {archive_kind::cab, "CAB"}, {archive_kind::arj, "ARJ"},
  };
  const auto found = rules.find(kind);
  return found == rules.end() ? std::string() : found->second;
}

std::string checker_rule(const kinds_table& table, std::string_view head) {
  const kind_rule* rule = kind_behind_stub(table, head);
  return rule == nullptr ? std::string() : rule->name;
}

// Small archives of the kinds a self-extractor carries, and every mark of
// the formats' table, for planting in programs.
std::vector<std::string> plantings() {
  std::vector<std::string> pieces;
  for (const char* name : {"arj/cc_bla.arj", "arj/ur_stored.arj", "lzh/cc_bla.lzh", "rar/sk_testfile.rar5.rar",
                           "7z/7Z_EMPTY.7z", "cab/CAB_NONE.CAB"}) {
    const std::string archive = read_host_file(fixture_path(name).string());
    if (!archive.empty()) pieces.push_back(archive);
  }
  for (const archive_format& format : archive_formats())
    for (const archive_mark& mark : format.marks) pieces.emplace_back(mark.bytes);
  pieces.emplace_back("\x60\xea\x28\x0a", 4);
  return pieces;
}

// "MZ", random bytes, and a few random plantings at random places.
std::string generated_program(std::mt19937& random, const std::vector<std::string>& pieces) {
  std::string program(256 + random() % 24000, '\0');
  std::generate(program.begin(), program.end(), [&random] { return static_cast<char>(random()); });
  program.replace(0, 2, "MZ");
  for (unsigned count = random() % 4; count > 0; --count) {
    const std::string& piece = pieces[random() % pieces.size()];
    program.insert(2 + random() % (program.size() - 2), piece);
  }
  return program;
}

// The checker and UNPACK give every program the same kind: each fixture
// program, and a few thousand generated ones.
TEST(ArchiveSignatures, CheckerAndUnpackAgreeOnEveryProgram) {
  const kinds_table table = default_kinds();
  std::map<std::string, int> kinds_seen;
  const auto agree = [&](const std::string& program) {
    const std::string head = program.substr(0, self_extractor_reach);
    const std::string unpack = rule_for_unpack_kind(find_self_extractor_archive(as_bytes(head)).kind);
    EXPECT_EQ(checker_rule(table, head), unpack);
    ++kinds_seen[unpack];
  };
  std::vector<std::filesystem::path> folders = {collection_fixtures()};
  if (shared_fixtures_missing().empty()) folders.push_back(shared_fixtures());
  int fixture_programs = 0;
  for (const std::filesystem::path& folder : folders) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
      if (!entry.is_regular_file()) continue;
      const std::string program = read_host_file(entry.path().string());
      if (program.compare(0, 2, "MZ") != 0) continue;
      SCOPED_TRACE(entry.path().string());
      agree(program);
      ++fixture_programs;
    }
  }
  EXPECT_GT(fixture_programs, 0);
  const std::vector<std::string> pieces = plantings();
  std::mt19937 random(1989);
  for (int i = 0; i < 3000; ++i) {
    SCOPED_TRACE("generated program " + std::to_string(i));
    agree(generated_program(random, pieces));
  }
  for (const char* kind : {"", "ARJ", "LZH", "RAR"}) EXPECT_GT(kinds_seen[kind], 0) << "programs of kind " << kind;
}

}  // namespace
}  // namespace krondell::test
