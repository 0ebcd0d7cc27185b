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

std::string hex_of(std::string_view bytes) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string hex;
  for (const char byte : bytes) {
    hex.push_back(digits[static_cast<unsigned char>(byte) >> 4]);
    hex.push_back(digits[static_cast<unsigned char>(byte) & 0xF]);
  }
  return hex;
}

// A built-in kind as a sysop would write it in KINDS.TXT.
std::string as_kinds_line(const kind_rule& rule) {
  std::string extensions, signatures;
  for (const std::string& extension : rule.extensions) {
    if (!extensions.empty()) extensions.push_back(',');
    extensions.append(extension);
  }
  for (const kind_signature& signature : rule.signatures) {
    if (!signatures.empty()) signatures.push_back(',');
    signatures.append(std::to_string(signature.offset)).append(":").append(hex_of(signature.bytes));
  }
  if (signatures.empty()) signatures = "-";
  return extensions.append(" ").append(signatures).append(" ").append(rule.command.empty() ? "NONE" : rule.command);
}

// Every format of the shared table is a kind KINDS.TXT could state, and
// reads back from its line as the same kind (a weak mark weak again).
TEST(ArchiveSignatures, EveryBuiltInKindIsAKindsLine) {
  for (const kind_rule& built_in : default_kinds().rules) {
    const std::string line = as_kinds_line(built_in);
    SCOPED_TRACE(line);
    const kinds_table read = parse_kinds_text(line, kinds_table{});
    EXPECT_TRUE(read.errors.empty());
    ASSERT_EQ(read.rules.size(), 1U);
    const kind_rule& rule = read.rules.front();
    EXPECT_EQ(rule.name, built_in.name);
    EXPECT_EQ(rule.extensions, built_in.extensions);
    EXPECT_EQ(rule.command, built_in.command);
    EXPECT_EQ(rule.kind, built_in.kind);
    ASSERT_EQ(rule.signatures.size(), built_in.signatures.size());
    for (std::size_t i = 0; i < rule.signatures.size(); ++i) {
      EXPECT_EQ(rule.signatures[i].offset, built_in.signatures[i].offset);
      EXPECT_EQ(rule.signatures[i].bytes, built_in.signatures[i].bytes);
      EXPECT_EQ(rule.signatures[i].needs_header, built_in.signatures[i].needs_header);
    }
    EXPECT_EQ(parse_kinds_text(line, default_kinds()).rules.size(), default_kinds().rules.size())
        << "no two built-in kinds share an extension";
  }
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

// The files of a fixture folder, with their first two bytes, but those
// `kept_here` also holds at the same path.
std::vector<std::filesystem::path> fixtures_opening_with(const std::filesystem::path& root, std::string_view first_two,
                                                         const std::filesystem::path& kept_here = {}) {
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    if (!kept_here.empty() && std::filesystem::exists(kept_here / entry.path().lexically_relative(root))) continue;
    if (read_host_file(entry.path().string()).compare(0, 2, first_two) == 0) found.push_back(entry.path());
  }
  std::sort(found.begin(), found.end());
  return found;
}

constexpr std::string_view arj_id = "\x60\xea";

// Each ARJ is ARJ by its content whatever its name, but one whose main
// header itself is broken; how many were ARJ.
int expect_arj_by_content(const std::vector<std::filesystem::path>& archives) {
  const kinds_table table = default_kinds();
  // Its header bytes are mangled: the ARJ reader finds no main header in it.
  const std::string broken_main_header = "cc_zero_sized_headers-fail.arj";
  int found = 0;
  for (const std::filesystem::path& path : archives) {
    SCOPED_TRACE(path.string());
    const std::string head = read_host_file(path.string()).substr(0, signature_reach(table));
    const classified_file got = classify_file(table, "C:\\UP\\UPLOAD.DAT", head, both);
    const bool arj = got.rule != nullptr && got.rule->name == "ARJ";
    EXPECT_EQ(arj, path.filename() != broken_main_header);
    found += arj ? 1 : 0;
  }
  return found;
}

TEST(ArchiveSignatures, EveryArjFixtureIsArjByContent) {
  EXPECT_GE(expect_arj_by_content(fixtures_opening_with(collection_fixtures(), arj_id)), 20);
}

TEST(ArchiveSignaturesFromShared, EveryArjFixtureIsArjByContent) {
  KRONDELL_NEED_SHARED_FIXTURES();
  expect_arj_by_content(fixtures_opening_with(shared_fixtures(), arj_id, collection_fixtures()));
}

// ARC's mark is two bytes: a file is ARC by content only where an entry's
// name follows it. Every ARC and PAK of the collection is; random bytes
// after the mark, as in a member of random data, are not.
bool is_arc_by_content(std::string_view head) {
  static const kinds_table table = default_kinds();  // the rule found points into it
  const classified_file got = classify_file(table, "C:\\UP\\MEMBER.DAT", head, both);
  return got.rule != nullptr && got.rule->name == "ARC";
}

TEST(ArchiveSignatures, ArcByContentOnlyWhereAnEntryNameFollows) {
  struct opening {
    const char* what;
    std::string head;
    bool arc;
  };
  const std::string padding(40, '\x33');
  const auto mark = [](char method) { return std::string{'\x1a', method}; };
  const std::string nul(1, '\0');
  const opening openings[] = {
      {"an entry named as ARC names it", mark(8) + "GAME.EXE" + nul + nul + padding, true},
      {"a name of twelve characters", mark(2) + "ABCDEFGH.TXT" + nul + padding, true},
      {"no NUL within the name's 13 bytes", mark(8) + "ABCDEFGHIJKLM" + padding, false},
      {"an empty name", mark(8) + nul + "GAME" + padding, false},
      {"a control byte in the name", mark(8) + "GA\x05ME" + nul + padding, false},
      {"no method ARC has", mark(12) + "GAME.EXE" + nul + padding, false},
  };
  for (const opening& tried : openings) EXPECT_EQ(is_arc_by_content(tried.head), tried.arc) << tried.what;
  // Members of random bytes that happen to begin with the mark.
  std::mt19937 random(1);
  int taken = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string head(64, '\0');
    for (char& ch : head) ch = static_cast<char>(random() & 0xff);
    head[0] = '\x1a';
    head[1] = static_cast<char>(1 + i % 11);
    taken += is_arc_by_content(head) ? 1 : 0;
  }
  EXPECT_LT(taken, 200) << "of 20,000 random members after ARC's mark";
}

// compress's mark is two bytes too: its flags byte must check (a code
// width of 9 to 16 bits, the unused bits clear), as in every .Z here.
TEST(ArchiveSignatures, CompressByContentOnlyWhereItsFlagsCheck) {
  const kinds_table table = default_kinds();  // the rule found points into it
  const auto is_compress = [&table](std::string_view head) {
    const classified_file got = classify_file(table, "C:\\UP\\MEMBER.NFO", head, both);
    return got.rule != nullptr && got.rule->name == "Z";
  };
  const std::string data(40, '\x55');
  EXPECT_TRUE(is_compress("\x1f\x9d\x90" + data)) << "16 bits, block mode";
  EXPECT_TRUE(is_compress("\x1f\x9d\x0c" + data)) << "12 bits";
  EXPECT_FALSE(is_compress("\x1f\x9d\x28" + data)) << "8 bits and an unused bit";
  EXPECT_FALSE(is_compress("\x1f\x9d\x11" + data)) << "17 bits";
  int found = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(collection_fixtures() / "compress")) {
    const std::string head = read_host_file(entry.path().string()).substr(0, 64);
    if (!entry.is_regular_file() || head.rfind("\x1f\x9d", 0) != 0) continue;
    SCOPED_TRACE(entry.path().string());
    EXPECT_TRUE(is_compress(head));
    ++found;
  }
  EXPECT_GE(found, 1);
}

TEST(ArchiveSignatures, EveryArcAndPakFixtureIsArcByContent) {
  int found = 0;
  const std::filesystem::path folders[] = {collection_fixtures() / "arc", collection_fixtures() / "pak",
                                           test_fixtures() / "arc", test_fixtures() / "arc-made"};
  for (const std::filesystem::path& folder : folders) {
    if (!std::filesystem::is_directory(folder)) continue;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
      if (!entry.is_regular_file()) continue;
      const std::string head = read_host_file(entry.path().string()).substr(0, 64);
      // An archive of its end mark alone, a damaged one, or a listing beside them.
      if (head.size() < 16 || head[0] != '\x1a' || head[1] < 1 || head[1] > 11) continue;
      SCOPED_TRACE(entry.path().string());
      EXPECT_TRUE(is_arc_by_content(head));
      ++found;
    }
  }
  EXPECT_GE(found, 15);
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
  std::string program(256 + random() % 8000, '\0');
  std::generate(program.begin(), program.end(), [&random] { return static_cast<char>(random()); });
  program.replace(0, 2, "MZ");
  for (unsigned count = random() % 4; count > 0; --count) {
    const std::string& piece = pieces[random() % pieces.size()];
    program.insert(2 + random() % (program.size() - 2), piece);
  }
  return program;
}

// The checker's kind of a program is UNPACK's; counts the programs of each.
void expect_same_kind(const std::string& program, std::map<std::string, int>& kinds_seen) {
  const std::string head = program.substr(0, self_extractor_reach);
  const std::string unpack = rule_for_unpack_kind(find_self_extractor_archive(as_bytes(head)).kind);
  EXPECT_EQ(checker_rule(default_kinds(), head), unpack);
  ++kinds_seen[unpack];
}

std::map<std::string, int> expect_same_kinds(const std::vector<std::filesystem::path>& programs) {
  std::map<std::string, int> kinds_seen;
  for (const std::filesystem::path& path : programs) {
    SCOPED_TRACE(path.string());
    expect_same_kind(read_host_file(path.string()), kinds_seen);
  }
  return kinds_seen;
}

TEST(ArchiveSignatures, CheckerAndUnpackAgreeOnEveryFixtureProgram) {
  std::map<std::string, int> kinds_seen = expect_same_kinds(fixtures_opening_with(collection_fixtures(), "MZ"));
  EXPECT_GT(kinds_seen["LZH"], 0) << "the LHA self-extractors";
  EXPECT_GT(kinds_seen["RAR"], 0) << "the RAR self-extractor";
}

TEST(ArchiveSignaturesFromShared, CheckerAndUnpackAgreeOnEveryFixtureProgram) {
  KRONDELL_NEED_SHARED_FIXTURES();
  expect_same_kinds(fixtures_opening_with(shared_fixtures(), "MZ", collection_fixtures()));
}

// A few thousand programs with marks, decoys and small archives planted in
// them at random (the same ones every run).
TEST(ArchiveSignatures, CheckerAndUnpackAgreeOnGeneratedPrograms) {
  const std::vector<std::string> pieces = plantings();
  std::mt19937 random(1989);
  std::map<std::string, int> kinds_seen;
  for (int i = 0; i < 3000; ++i) {
    SCOPED_TRACE("generated program " + std::to_string(i));
    expect_same_kind(generated_program(random, pieces), kinds_seen);
  }
  for (const char* kind : {"", "ARJ", "LZH", "RAR", "7Z", "CAB"})
    EXPECT_GT(kinds_seen[kind], 0) << "programs of kind '" << kind << "'";
}

}  // namespace
}  // namespace krondell::test
