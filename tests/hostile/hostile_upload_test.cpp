// Hostile uploads checked end to end with the real PKUNZIP.EXE, PKXARC.EXE
// and SCAN.EXE: nothing lands outside the scratch folder, the limits hold
// across nested archives, every tool gets exactly its arguments, and an
// upload reads "No viruses found" only when it is clean and fully unpacked.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "dos_names.h"
#include "hostile_board.h"
#include "support/arc_builder.h"
#include "support/fixtures.h"
#include "support/unpack_result.h"
#include "support/zip_builder.h"

namespace krondell::test {
namespace {

enum class expect { virus, not_clean, any };

struct hostile_case {
  const char* id;
  std::string host_name;  // the upload's name in C:\UP
  std::function<std::string()> bytes;
  std::vector<std::string> environment;  // the tools' extra settings
  expect outcome;
  std::vector<std::string> never_written;  // host paths outside the board
};

std::string zeros(std::size_t size) { return std::string(size, '\0'); }

std::string zip_of_zips(int inner_count, std::size_t inner_bytes) {
  std::vector<zip_member> inners;
  for (int i = 0; i < inner_count; ++i)
    inners.push_back({"IN" + std::to_string(i) + ".ZIP", make_zip({{"ZERO.DAT", zeros(inner_bytes)}})});
  return make_zip(inners);
}

// Each level a ZIP holding the next; EICAR at the bottom.
// Built by appends: g++ 12 warns falsely about "literal" + std::string.
std::string numbered(char prefix, std::size_t number, std::string_view suffix) {
  std::string name(1, prefix);
  name += std::to_string(number);
  name += suffix;
  return name;
}

std::string nested_zip(int depth) {
  std::string inner = make_zip({{"DEEP.COM", eicar()}});
  for (int level = 0; level < depth; ++level) inner = make_zip({{numbered('L', static_cast<std::size_t>(level), ".ZIP"), inner}});
  return inner;
}

std::string many_entries(std::size_t count) {
  std::vector<zip_member> members;
  for (std::size_t i = 0; i < count; ++i) members.push_back({numbered('F', i, ".TXT"), "x", false, false, false});
  return make_zip(members);
}

std::string forged(std::string zip, std::uint32_t size) {
  forge_uncompressed_size(zip, 0, size);
  return zip;
}

std::string cut(const std::string& bytes, std::size_t keep) { return bytes.substr(0, keep); }

std::string fixture(const std::string& name) { return read_host_file(test_fixtures() / name); }

// An MZ program carrying the self-extractor mark the checker looks for.
std::string self_extractor_stub() { return "MZ" + std::string(300, '\x01') + "Self-Extract " + "Utility" + std::string(40, '\0'); }

const std::string clean_text = "A clean text file.\n";
const std::string small_limit = "KRONDELL_UNPACK_MAX_BYTES=131072";
const std::string slip_target = "/tmp/krondell-hostile-slip.com";
const std::string abs_target = "/etc/krondell-hostile-abs.com";

std::vector<hostile_case> hostile_cases() {
  const auto eicar_at = [](std::string name) {
    return [name] { return make_zip({{name, eicar()}}); };
  };
  const auto eicar_zip = eicar_at("EICAR.COM");
  std::vector<hostile_case> cases = {
      {"zip_slip", "SLIP.ZIP", eicar_at("../../x.com"), {}, expect::virus, {}},
      {"zip_slip_to_tmp", "SLIPTMP.ZIP", eicar_at("../../../../../../../../.." + slip_target), {}, expect::virus,
       {slip_target}},
      {"zip_slip_backslashes", "SLIPBS.ZIP", eicar_at("..\\..\\..\\x.com"), {}, expect::virus, {}},
      {"absolute_name", "ABS.ZIP", eicar_at(abs_target), {}, expect::virus, {abs_target}},
      {"drive_letter_name", "DRIVE.ZIP", eicar_at("C:/x.com"), {}, expect::virus, {}},
      {"drive_letter_backslash", "DRIVEBS.ZIP", eicar_at("C:\\BBS\\SYSOP.LOG"), {}, expect::virus, {}},
      {"drive_relative_name", "DRIVEREL.ZIP", eicar_at("c:x.com"), {}, expect::virus, {}},
      {"symlink_entry", "LINK.ZIP", [] { return make_zip({{"link", "/etc/passwd", false, true}}); }, {}, expect::any,
       {}},
      {"symlink_then_write_through", "LINKW.ZIP",
       [] { return make_zip({{"evil", "../BBS/CHAIN.TXT", false, true}, {"evil", eicar()}}); }, {}, expect::virus, {}},
      {"honest_bomb", "BOMB.ZIP", [] { return make_zip({{"ZERO.DAT", zeros(1 << 20)}}); }, {small_limit},
       expect::not_clean, {}},
      {"entry_bomb", "EBOMB.ZIP", [] { return make_zip({{"ZERO.DAT", zeros(1 << 20)}}); },
       {"KRONDELL_UNPACK_MAX_ENTRY_BYTES=65536"}, expect::not_clean, {}},
      {"forged_smaller_size", "FORGED.ZIP", [] { return forged(make_zip({{"ZERO.DAT", zeros(100000)}}), 10); }, {},
       expect::not_clean, {}},
      {"forged_huge_size", "FORGEDHI.ZIP", [] { return forged(make_zip({{"ZERO.DAT", zeros(1000)}}), 0xFFFFFFF0u); },
       {}, expect::not_clean, {}},
      {"zip_of_zips_past_the_limit", "ZIPZIP.ZIP", [] { return zip_of_zips(8, 48 * 1024); }, {small_limit},
       expect::not_clean, {}},
      {"nested_too_deep", "DEEP.ZIP", [] { return nested_zip(12); }, {}, expect::not_clean, {}},
      {"twenty_thousand_entries", "MANY.ZIP", [] { return many_entries(20000); }, {}, expect::not_clean, {}},
      {"encrypted_alone", "CRYPT.ZIP", [] { return make_zip({{"SECRET.TXT", clean_text, true}}); }, {},
       expect::not_clean, {}},
      {"encrypted_beside_clean", "CRYPT2.ZIP",
       [] { return make_zip({{"README.TXT", clean_text}, {"SECRET.COM", eicar(), true}}); }, {}, expect::not_clean,
       {}},
      {"truncated_zip", "TRUNC.ZIP", [] { return cut(make_zip({{"README.TXT", std::string(5000, 'a')}}), 60); }, {},
       expect::not_clean, {}},
      {"truncated_second_entry", "TRUNC2.ZIP",
       [] {
         const std::string zip = make_zip({{"README.TXT", clean_text}, {"SECOND.TXT", random_bytes(4000, 7), false, false, false}});
         return cut(zip, zip.size() - 2000);
       },
       {}, expect::not_clean, {}},
      {"random_zip", "RANDOM.ZIP", [] { return random_bytes(4096, 1); }, {}, expect::not_clean, {}},
      {"empty_zip", "EMPTY.ZIP", [] { return std::string(); }, {}, expect::not_clean, {}},
      {"random_arc", "RANDOM.ARC", [] { return random_bytes(4096, 2); }, {}, expect::not_clean, {}},
      {"arc_header_then_random", "HEADER.ARC", [] { return "\x1a\x08" + random_bytes(4096, 3); }, {},
       expect::not_clean, {}},
      {"truncated_arc", "TRUNC.ARC",
       [] {
         const std::string arc = make_arc({{"README.TXT", clean_text}, {"SECOND.TXT", std::string(3000, 'b')}});
         return cut(arc, arc.size() - 1000);
       },
       {}, expect::not_clean, {}},
      {"random_exe", "RANDOM.EXE", [] { return random_bytes(4096, 4); }, {}, expect::any, {}},
      {"random_mz_exe", "RANDMZ.EXE", [] { return "MZ" + random_bytes(4096, 5); }, {}, expect::any, {}},
      {"truncated_self_extractor", "SFXCUT.EXE",
       [] {
         const std::string sfx = fixture("zip-legacy/SYNSFXP.EXE");
         return cut(sfx, sfx.size() - 40);
       },
       {}, expect::not_clean, {}},
      {"damaged_zip_inside_a_zip", "OUTER.ZIP",
       [] {
         return make_zip({{"README.TXT", clean_text}, {"INNER.ZIP", cut(make_zip({{"A.TXT", std::string(4000, 'a')}}), 50)}});
       },
       {}, expect::not_clean, {}},
      {"random_zip_inside_a_zip", "OUTERR.ZIP", [] { return make_zip({{"INNER.ZIP", random_bytes(3000, 8)}}); }, {},
       expect::not_clean, {}},
      {"random_arc_inside_a_zip", "OUTERA.ZIP", [] { return make_zip({{"INNER.ARC", random_bytes(3000, 9)}}); }, {},
       expect::not_clean, {}},
      {"self_extractor_holding_only_encrypted", "SFXENC.EXE",
       [] { return self_extractor_stub() + make_zip({{"SECRET.COM", eicar(), true}}); }, {}, expect::not_clean, {}},
      {"self_extractor_holding_eicar", "SFXEICAR.EXE", [] { return self_extractor_stub() + make_zip({{"E.COM", eicar()}}); },
       {}, expect::virus, {}},
      {"eicar_nested_under_a_hostile_member_name", "NESTNAME.ZIP",
       [] { return make_zip({{"in|ner & x>y \"q\".zip", make_zip({{"a>b;c.com", eicar()}})}}); }, {}, expect::virus,
       {}},
      {"members_named_like_the_evidence_beside_an_encrypted_one", "SQUAT.ZIP",
       [] {
         std::vector<zip_member> members;
         for (int index = 0; index < 1000; ++index) {
           char name[16];
           std::snprintf(name, sizeof name, "_INCMPL.%03d", index);
           members.push_back({name, clean_text});
         }
         members.push_back({"SECRET.COM", clean_text, true});
         return make_zip(members);
       },
       {}, expect::not_clean, {}},
      // DOS reads "INNER.ARC." as INNER.ARC, so it is unpacked in its turn
      // and its damaged member found.
      {"damaged_arc_member_named_with_a_trailing_dot", "NESTDOT.ZIP",
       [] {
         const bytes arc = arc_builder().add(2, "A.TXT", {'a', 'b', 'c'}, {'x', 'y', 'z'}).end().build();
         return make_zip({{"INNER.ARC.", std::string(arc.begin(), arc.end())}});
       },
       {}, expect::not_clean, {}},
  };
  // Host names a shell would split or redirect: each holds EICAR.
  for (const char* name : {"a b.zip", "x>y.zip", "q\"z.zip", "p|q.zip", "l<m.zip", "s;t.zip", "u&v.zip", "w%x%.zip",
                           "it's.zip", "$(touch pwned).zip", "`id`.zip", "tab\there.zip", "dot.zip.", "dots.zip..",
                           "space.zip "})
    cases.push_back({"host_name", name, eicar_zip, {}, expect::virus, {}});
  return cases;
}

std::vector<std::string> changes(const std::map<std::string, std::string>& before,
                                 const std::map<std::string, std::string>& after) {
  std::vector<std::string> changed;
  for (const auto& [path, what] : after) {
    const auto was = before.find(path);
    if (was == before.end()) changed.push_back("new: " + path);
    else if (was->second != what) changed.push_back("changed: " + path);
  }
  for (const auto& [path, what] : before)
    if (after.count(path) == 0) changed.push_back("gone: " + path);
  return changed;
}

// Every archiver gets an 8.3 archive path and the scratch folder; the
// scanner its target, /REPORT and the report.
bool is_dos_path(const std::string& path) {
  for (const char* folder : {"C:\\UP\\", "C:\\WORK\\"}) {
    const std::string prefix(folder);
    if (path.rfind(prefix, 0) != 0) continue;
    const std::string name = path.substr(prefix.size());
    const auto as_dos = as_83_name(name);
    return as_dos && *as_dos == name;
  }
  return false;
}

void expect_whole_arguments(const std::vector<tool_call>& calls) {
  for (const tool_call& call : calls) {
    SCOPED_TRACE(call.tool);
    if (call.tool == "SCAN") {
      ASSERT_EQ(call.arguments.size(), 3u);
      EXPECT_EQ(call.arguments[1], "/REPORT");
      EXPECT_EQ(call.arguments[2], "C:\\BBS\\SCANNED\\SCANNED.TXT");
      EXPECT_TRUE(call.arguments[0] == "C:\\WORK" || is_dos_path(call.arguments[0])) << call.arguments[0];
    } else {
      ASSERT_TRUE(call.tool == "PKUNZIP" || call.tool == "PKXARC");
      ASSERT_EQ(call.arguments.size(), 2u);
      EXPECT_TRUE(is_dos_path(call.arguments[0])) << call.arguments[0];
      EXPECT_EQ(call.arguments[1], "C:\\WORK");
    }
  }
}

void prepare(const board& b, const std::vector<std::string>& environment) {
  add_wrapped_real_tools(b, environment);
  b.write_chain();
  b.write_dirs("C:\\UP\r\n");
  b.put("C:\\BBS\\SCANNED\\KRONDELL.001", "");
  b.mkdir("C:\\UP");
}

void PrintTo(const hostile_case& c, std::ostream* out) { *out << c.id << " " << c.host_name; }

class HostileUpload : public testing::TestWithParam<hostile_case> {};

TEST_P(HostileUpload, StaysInTheScratchFolderAndNeverReadsCleanUnlessItIs) {
  const hostile_case& c = GetParam();
  SCOPED_TRACE(c.host_name);
  board b;
  prepare(b, c.environment);
  write_host_file(b.drive + "/UP/" + c.host_name, c.bytes());
  const std::string dos_path = "C:\\UP\\" + dos_names_of({c.host_name}).at(c.host_name);
  const auto before = board_snapshot(b);

  const run_result result = b.run_after_title();
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(sanitizer_reports(b), "");
  EXPECT_EQ(changes(before, board_snapshot(b)), std::vector<std::string>{}) << "written outside the scratch folder";
  EXPECT_EQ(host_names(b.drive + "/WORK"), std::vector<std::string>{}) << "scratch emptied";
  for (const std::string& path : c.never_written) EXPECT_FALSE(host_exists(path)) << path;

  const std::vector<tool_call> calls = wrapped_calls(b);
  ASSERT_FALSE(calls.empty()) << result.out;
  // The tools are given the upload's copy in the scratch folder (or the
  // folder itself), never the board's file under its hostile name.
  EXPECT_EQ(calls.front().arguments.front().rfind("C:\\WORK", 0), 0u) << calls.front().arguments.front();
  expect_whole_arguments(calls);

  const verdict v = last_verdict(b.sysop_log(), dos_path);
  SCOPED_TRACE(verdict_name(v));
  EXPECT_NE(v, verdict::none) << b.sysop_log();
  if (c.outcome == expect::virus) {
    EXPECT_EQ(v, verdict::possible_virus) << result.out;
  } else if (c.outcome == expect::not_clean) {
    EXPECT_NE(v, verdict::clean) << result.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Uploads, HostileUpload, testing::ValuesIn(hostile_cases()),
                         [](const testing::TestParamInfo<hostile_case>& param) {
                           return std::string(param.param.id) + "_" + std::to_string(param.index);
                         });

// A checked GAME.ZIP, then a hostile game.zip beside it: the two share a DOS
// name, so neither keeps it, and the newcomer is checked and found.
struct collision_case {
  const char* name;
  std::string checked;   // host name of the clean upload, checked first
  std::string newcomer;  // host name of the EICAR upload added later
};

TEST(HostileCollision, NewcomerOnACheckedNameIsCheckedAndFound) {
  const collision_case cases[] = {
      {"case twin", "GAME.ZIP", "game.zip"},
      {"long name pushed onto a checked alias", "ab file 31.zip", "ab file 30994.zip"},
      {"8.3 name equal to a checked alias", "My Game.zip", ""},
  };
  for (const collision_case& c : cases) {
    SCOPED_TRACE(c.name);
    board b;
    prepare(b, {});
    write_host_file(b.drive + "/UP/" + c.checked, make_zip({{"README.TXT", clean_text}}));
    const std::string first = "C:\\UP\\" + dos_names_of({c.checked}).at(c.checked);
    b.run_after_title();
    ASSERT_EQ(last_verdict(b.sysop_log(), first), verdict::clean) << b.sysop_log();
    ASSERT_EQ(b.log(), first + "\r\n");

    const std::string newcomer = c.newcomer.empty() ? dos_names_of({c.checked}).at(c.checked) : c.newcomer;
    write_host_file(b.drive + "/UP/" + newcomer, make_zip({{"EICAR.COM", eicar()}}));
    const auto names = dos_names_of({c.checked, newcomer});
    const std::string hostile = "C:\\UP\\" + names.at(newcomer);
    for (int run = 0; run < 4; ++run) {
      const run_result result = b.run_after_title();
      EXPECT_EQ(sanitizer_reports(b), "");
      if (result.out.find("No Compressed files found to scan") != std::string::npos) break;
      EXPECT_NE(last_verdict(b.sysop_log(), hostile), verdict::clean) << b.sysop_log();
    }
    EXPECT_EQ(last_verdict(b.sysop_log(), hostile), verdict::possible_virus) << b.sysop_log();
    // Under its old name the clean one was never said to be the hostile one.
    if (names.at(c.checked) == first.substr(6)) {
      EXPECT_EQ(last_verdict(b.sysop_log(), first), verdict::clean);
    }
    expect_whole_arguments(wrapped_calls(b));
  }
}

}  // namespace
}  // namespace krondell::test
