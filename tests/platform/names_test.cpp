// DOS names of host files: 8.3 validity, aliases, the collision rule and
// wildcard keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "digest.h"
#include "dos_names.h"

namespace krondell {
namespace {

struct name_case {
  const char* host;
  const char* dos;  // nullptr: not a valid 8.3 name
};

TEST(dos_names, valid_83_names_show_upper_case) {
  const name_case cases[] = {
      {"GAME.ZIP", "GAME.ZIP"},   {"game.zip", "GAME.ZIP"},   {"a", "A"},
      {"12345678.123", "12345678.123"}, {"ab~cd.x", "AB~CD.X"}, {"!#$%&'()", "!#$%&'()"},
      {"x-y_z.{}~", "X-Y_Z.{}~"}, {"README", "README"},
      {"123456789", nullptr},    {"a.1234", nullptr},        {"a.b.c", nullptr},
      {".profile", nullptr},     {"name.", nullptr},         {"", nullptr},
      {"my game.zip", nullptr},  {"a+b.zip", nullptr},       {"a,b", nullptr},
      {"a\\b", nullptr},         {"\xC3\x9C" "ber.zip", nullptr}, {"a*.zip", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    const auto dos = as_83_name(c.host);
    if (c.dos == nullptr) {
      EXPECT_FALSE(dos.has_value()) << *dos;
    } else {
      ASSERT_TRUE(dos.has_value());
      EXPECT_EQ(*dos, c.dos);
    }
  }
}

// Aliases are part of the records a board keeps: a change here renames
// files already checked, so the exact values are pinned.
TEST(dos_names, aliases_are_stable) {
  const struct {
    const char* host;
    unsigned round;
    const char* alias;
  } cases[] = {
      {"My Game.zip", 1, "MY~7PLSM.ZIP"},   {"My Game.zip", 2, "MY~DL6E6.ZIP"}, {"transfer-area", 1, "TR~HSG4L"},
      {".profile", 1, "_~YCWBJX.PRO"},      {"archive.tar.gz", 1, "AR~S3CL4.GZ"}, {"a.b.c.d", 1, "AB~PCDCV.D"},
      {"\xC3\x9C" "ber.zip", 1, "BE~5G3UM.ZIP"}, {"x.z!p", 1, "X~VZCLFQ.ZP"},
      {"dot.zip.", 1, "DO~JAW4H.ZIP"},      {"dots.zip..", 1, "DO~7NVY6.ZIP"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " round " + std::to_string(c.round));
    EXPECT_EQ(alias_name(c.host, c.round), c.alias);
  }
}

TEST(dos_names, aliases_are_valid_names_of_safe_characters) {
  const char* names[] = {"My Game.zip", "transfer-area", "...", "$$$ money $$$.t*t", "a;b&c|d.e<f>",
                         "name.with.many.dots", "\x01\x02\x03", "\xFF\xFE.\xFD", "x.abcdef", "-rf"};
  for (const char* name : names) {
    for (unsigned round = 1; round <= 4; ++round) {
      const std::string alias = alias_name(name, round);
      SCOPED_TRACE(std::string(name) + " -> " + alias);
      ASSERT_TRUE(as_83_name(alias).has_value());
      EXPECT_EQ(*as_83_name(alias), alias);
      for (const char ch : alias)
        EXPECT_TRUE((ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' || ch == '-' || ch == '~' ||
                    ch == '.');
      EXPECT_NE(alias.find('~'), std::string::npos);
    }
  }
  EXPECT_NE(alias_name("My Game.zip", 1), alias_name("My Game.zip", 2));
  EXPECT_NE(alias_name("My Game.zip", 1), alias_name("My game.zip", 1));
}

// DOS and Windows drop dots and spaces at the end of a name, so an upload
// named "dot.zip." opens as a ZIP: its alias must say so, or it would
// never be unpacked and checked. The alias still differs from the plain
// name's, which may be another file in the same folder.
TEST(dos_names, trailing_dots_and_spaces_do_not_hide_the_extension) {
  const struct {
    const char* host;
    const char* extension;  // what the alias ends in
  } cases[] = {
      {"dot.zip.", ".ZIP"},   {"dots.zip..", ".ZIP"}, {"INNER.ARC.", ".ARC"}, {"game.arc . ", ".ARC"},
      {"setup.exe ", ".EXE"}, {"readme. . .", ""},    {"...", ""},            {"a.b.zip.", ".ZIP"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    const std::string alias = alias_name(c.host, 1);
    const std::size_t dot = alias.find('.');
    EXPECT_EQ(dot == std::string::npos ? std::string() : alias.substr(dot), c.extension) << alias;
    EXPECT_TRUE(as_83_name(alias).has_value()) << alias;
    EXPECT_NE(alias, alias_name(std::string(without_trailing_dots(c.host)), 1));
  }
  EXPECT_EQ(without_trailing_dots("GAME.ZIP. ."), "GAME.ZIP");
  EXPECT_FALSE(as_83_name("dot.zip.").has_value());  // the host name itself stays no 8.3 name
}

TEST(dos_names, sha256_known_value) {
  const auto digest = sha256("abc");
  const std::uint8_t expected[32] = {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40,
                                     0xde, 0x5d, 0xae, 0x22, 0x23, 0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17,
                                     0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};
  EXPECT_TRUE(std::equal(digest.begin(), digest.end(), expected));
}

// Bytes that come in pieces hash as the whole does, whatever the pieces.
TEST(dos_names, sha256_in_pieces_equals_whole) {
  std::string data;
  for (int i = 0; i < 1000; ++i) data += static_cast<char>(i * 7 + 3);
  for (const std::size_t length : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 127u, 128u, 1000u}) {
    const std::string_view whole(data.data(), length);
    for (const std::size_t piece : {1u, 3u, 64u, 100u}) {
      sha256_hasher hasher;
      for (std::size_t at = 0; at < whole.size(); at += piece) hasher.add(whole.substr(at, piece));
      EXPECT_EQ(hasher.finish(), sha256(whole)) << length << " in pieces of " << piece;
    }
  }
}

std::map<std::string, std::string> names_of(const std::vector<std::string>& hosts) {
  const std::vector<std::string_view> views(hosts.begin(), hosts.end());
  const std::vector<std::string> dos = assign_dos_names(views);
  std::map<std::string, std::string> out;
  for (std::size_t i = 0; i < hosts.size(); ++i) out[hosts[i]] = dos[i];
  return out;
}

void expect_unique(const std::map<std::string, std::string>& names) {
  std::map<std::string, int> seen;
  for (const auto& [host, dos] : names) {
    SCOPED_TRACE(host);
    EXPECT_FALSE(dos.empty());
    EXPECT_EQ(++seen[dos], 1) << dos;
  }
}

TEST(dos_names, case_twins_both_lose_the_name) {
  const auto names = names_of({"game.zip", "GAME.ZIP", "other.txt", "My Game.zip"});
  expect_unique(names);
  EXPECT_EQ(names.at("other.txt"), "OTHER.TXT");
  EXPECT_EQ(names.at("My Game.zip"), alias_name("My Game.zip", 1));
  for (const char* twin : {"game.zip", "GAME.ZIP"}) {
    SCOPED_TRACE(twin);
    EXPECT_NE(names.at(twin), "GAME.ZIP");
    EXPECT_EQ(names.at(twin), alias_name(twin, 1));  // an 8.3 name's first alias
  }
}

TEST(dos_names, names_do_not_depend_on_listing_order) {
  std::vector<std::string> hosts = {"game.zip", "GAME.ZIP", "Game.Zip", "My Game.zip", "READ ME.TXT",
                                    alias_name("My Game.zip", 1), "x", "transfer-area"};
  const auto first = names_of(hosts);
  std::mt19937 random(42);
  for (int shuffle = 0; shuffle < 5; ++shuffle) {
    std::shuffle(hosts.begin(), hosts.end(), random);
    EXPECT_EQ(names_of(hosts), first);
  }
}

// An 8.3 host name equal to another file's alias: both want the name, and
// the long-named file moves on to its second round.
TEST(dos_names, alias_and_83_name_collide) {
  const std::string long_name = "My Game.zip";
  const std::string taken = alias_name(long_name, 1);
  const auto names = names_of({long_name, taken, "OTHER.ZIP"});
  expect_unique(names);
  EXPECT_EQ(names.at(long_name), alias_name(long_name, 2));
  EXPECT_NE(names.at(taken), taken);
  EXPECT_EQ(names.at(taken), alias_name(taken, 1));
}

// A pair found by brute force: round 2 of the first equals round 1 of the
// second.
constexpr const char* pushed_name = "ab file 31.zip";
constexpr const char* newcomer_name = "ab file 30994.zip";
constexpr const char* shared_alias = "AB~CFR3O.ZIP";

TEST(dos_names, crafted_pair_collides) {
  EXPECT_EQ(alias_name(pushed_name, 2), shared_alias);
  EXPECT_EQ(alias_name(newcomer_name, 1), shared_alias);
}

TEST(dos_names, newcomer_never_takes_an_existing_alias) {
  // Before: the first name was pushed to round 2 by an 8.3 twin of its
  // round-1 alias, and shows as the shared alias.
  const std::vector<std::string> before = {pushed_name, alias_name(pushed_name, 1)};
  const auto old_names = names_of(before);
  expect_unique(old_names);
  ASSERT_EQ(old_names.at(pushed_name), shared_alias);

  // The newcomer wants that alias in its first round: no one gets it.
  std::vector<std::string> after = before;
  after.push_back(newcomer_name);
  const auto new_names = names_of(after);
  expect_unique(new_names);
  for (const auto& [host, dos] : new_names) {
    SCOPED_TRACE(host);
    EXPECT_NE(dos, shared_alias);
  }
  EXPECT_EQ(new_names.at(pushed_name), alias_name(pushed_name, 3));
  EXPECT_EQ(new_names.at(newcomer_name), alias_name(newcomer_name, 2));
}

TEST(dos_names, newcomer_never_takes_an_83_name) {
  const auto old_names = names_of({"report.txt"});
  ASSERT_EQ(old_names.at("report.txt"), "REPORT.TXT");
  const auto new_names = names_of({"report.txt", "REPORT.TXT"});
  expect_unique(new_names);
  EXPECT_NE(new_names.at("report.txt"), "REPORT.TXT");
  EXPECT_NE(new_names.at("REPORT.TXT"), "REPORT.TXT");
}

TEST(dos_names, many_names_stay_unique) {
  std::vector<std::string> hosts;
  for (int i = 0; i < 3000; ++i) hosts.push_back("same prefix " + std::to_string(i) + ".zip");
  hosts.emplace_back(pushed_name);
  hosts.emplace_back(newcomer_name);
  expect_unique(names_of(hosts));
}

struct key_case {
  const char* pattern;
  const char* name;
  bool matches;
};

TEST(dos_names, wildcard_keys) {
  const key_case cases[] = {
      {"*.*", "GAME.ZIP", true},   {"*.*", "README", true},      {"*.ZIP", "GAME.ZIP", true},
      {"*.zip", "GAME.ZIP", true}, {"*.ZIP", "GAME.ARC", false}, {"*", "README", true},
      {"*", "GAME.ZIP", false},    {"*.", "README", true},       {"G?ME.*", "GAME.ZIP", true},
      {"G?ME.*", "GAMES.ZIP", false}, {"????????.???", "A.B", true}, {"GA*.Z*", "GAME.ZIP", true},
      {"GA*ZZZ.*", "GAME.ZIP", true},  // what follows '*' in a field is ignored
      {"GAME.ZIP", "GAME.ZIP", true}, {"GAME.ZIP", "GAME.ZI", false}, {"?", "AB", false},
      {"AB~*.*", "AB~CFR3O.ZIP", true}, {"LONGERNAMEXX.*", "LONGERNA.TXT", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " vs " + c.name);
    name_key key{};
    ASSERT_TRUE(key_of_pattern(c.pattern, key));
    EXPECT_EQ(key_matches(key, key_of_name(c.name)), c.matches);
  }
  name_key key{};
  EXPECT_FALSE(key_of_pattern("a+b.*", key));
  EXPECT_FALSE(key_of_pattern("a b", key));
}

TEST(dos_names, key_of_name_pads_fields) {
  const name_key key = key_of_name("GAME.ZIP");
  EXPECT_EQ(std::string(key.begin(), key.end()), "GAME    ZIP");
  const name_key bare = key_of_name("README");
  EXPECT_EQ(std::string(bare.begin(), bare.end()), "README     ");
}

}  // namespace
}  // namespace krondell
