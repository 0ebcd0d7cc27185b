// The evidence of what could not be unpacked, against archives and scratch
// folders that try to keep it from being written: members named like the
// evidence files, symlinks planted in the destination, a FIFO in the
// archive's place, and names ending in dots.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "incomplete_unpack.h"
#include "tool_test_support.h"

namespace krondell::test {
namespace {

namespace fs = std::filesystem;

enum class format { zip, arc };

const char* program_of(format kind) {
  return kind == format::zip ? KRONDELL_PKUNZIP_EXE : KRONDELL_PKXARC_EXE;
}
const char* label_of(format kind) {
  return kind == format::zip ? "zip" : "arc";
}

bytes as_bytes(const std::string& text) {
  return bytes(text.begin(), text.end());
}

// An archive of plain members, then one that cannot be unpacked (a
// ZipCrypto entry, an ARC entry whose CRC does not match).
std::string archive_with_a_failure(format kind, const std::vector<std::string>& names, const std::string& failing) {
  if (kind == format::zip) {
    std::vector<zip_member> members;
    for (const auto& name : names) members.push_back({name, "content of " + name});
    members.push_back({failing, "hidden", true});
    return make_zip(members);
  }
  arc_builder arc;
  for (const auto& name : names) arc.add(2, name, as_bytes("content of " + name), as_bytes("content of " + name));
  arc.add(2, failing, as_bytes("abc"), as_bytes("xyz"));
  const bytes built = arc.end().build();
  return std::string(built.begin(), built.end());
}

// The members each evidence file names.
std::vector<std::string> evidence_members(const folder_contents& left) {
  std::vector<std::string> members;
  for (const auto& text : left.evidence) {
    incomplete_unpack_note note;
    if (parse_incomplete_unpack(text, note)) members.push_back(note.member);
  }
  return sorted(members);
}

std::size_t count_named(const fs::path& folder, bool (*wanted)(const std::string&)) {
  std::size_t count = 0;
  for (const auto& name : host_names(folder.string())) count += wanted(name) ? 1 : 0;
  return count;
}

bool is_evidence_name(const std::string& name) {
  return name.rfind("_INCMPL.", 0) == 0;
}
bool is_sfx_copy_name(const std::string& name) {
  return name.rfind("_SFX", 0) == 0;
}

// Members take every evidence name and the self-extractor copies' names:
// they get other names, and the evidence of the member that could not be
// unpacked is still there.
TEST(UnpackEvidence, MembersNamedLikeTheEvidenceNeverCrowdItOut) {
  std::vector<std::string> names;
  for (int index = 0; index < 1000; ++index) {
    char name[16];
    std::snprintf(name, sizeof name, "_INCMPL.%03d", index);
    names.emplace_back(name);
  }
  names.insert(names.end(), {"_SFX000.EXE", "_sfx001.exe"});
  for (const format kind : {format::zip, format::arc}) {
    SCOPED_TRACE(label_of(kind));
    temp_folder temp;
    write_host_file(temp.path() / "IN.DAT", archive_with_a_failure(kind, names, "SECRET.EXE"));
    const unpack_result result = unpack(program_of(kind), temp.path() / "IN.DAT", temp.path() / "OUT");
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.left.clean.size(), names.size());
    EXPECT_EQ(evidence_members(result.left), std::vector<std::string>{"SECRET.EXE"});
    EXPECT_EQ(count_named(temp.path() / "OUT", is_evidence_name), 1u);
    EXPECT_EQ(count_named(temp.path() / "OUT", is_sfx_copy_name), 0u);
  }
}

// A dangling symlink in the destination under the evidence file's name or
// a member's name: nothing is written through it to its target outside.
TEST(UnpackEvidence, DanglingLinksInTheDestinationAreNeverWrittenThrough) {
  const char* link_names[] = {"_INCMPL.000", "X.TXT", "x.txt"};
  for (const format kind : {format::zip, format::arc}) {
    for (const char* link_name : link_names) {
      SCOPED_TRACE(std::string(label_of(kind)) + " link " + link_name);
      temp_folder temp;
      const fs::path out = temp.path() / "OUT";
      const fs::path outside = temp.path() / "OUTSIDE.TXT";
      fs::create_directories(out);
      fs::create_symlink(outside, out / link_name);
      write_host_file(temp.path() / "IN.DAT", archive_with_a_failure(kind, {"X.TXT"}, "SECRET.EXE"));
      const unpack_result result = unpack(program_of(kind), temp.path() / "IN.DAT", out);
      EXPECT_EQ(result.code, 1);
      EXPECT_FALSE(fs::exists(fs::symlink_status(outside))) << read_host_file(outside.string());
      EXPECT_TRUE(fs::is_symlink(fs::symlink_status(out / link_name)));
      EXPECT_EQ(result.left.clean, std::vector<std::string>{sha256_hex("content of X.TXT")});
      EXPECT_EQ(evidence_members(result.left), std::vector<std::string>{"SECRET.EXE"});
    }
  }
}

// A FIFO where the archive was listed: refused at once, never waited on
// (the helper stops a tool that hangs, which fails the code check).
TEST(UnpackEvidence, FifoInPlaceOfTheArchiveIsRefusedWithoutWaiting) {
  for (const format kind : {format::zip, format::arc}) {
    for (const bool others_present : {false, true}) {
      SCOPED_TRACE(std::string(label_of(kind)) + (others_present ? " beside other files" : " alone"));
      temp_folder temp;
      const fs::path fifo = temp.path() / (kind == format::zip ? "GAME.ZIP" : "GAME.ARC");
      ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
      if (others_present) temp.write("OUT/README.TXT", "from the outer archive");
      const unpack_result result = unpack(program_of(kind), fifo, temp.path() / "OUT");
      EXPECT_EQ(result.code, 2);
      EXPECT_EQ(count_named(temp.path() / "OUT", is_evidence_name), 0u);  // the reserved one is gone again
    }
  }
}

// DOS reads "INNER.ARC." as INNER.ARC: flattened, such a member keeps the
// extension that gets it unpacked in its turn.
TEST(UnpackEvidence, MemberNamesEndingInDotsKeepTheirExtension) {
  const std::string inner_arc = make_arc({{"DEEP.TXT", "deep inside"}});
  const std::string inner_zip = make_zip({{"DEEP.TXT", "deep inside"}});
  const struct {
    const char* stored;
    const char* kept_name;  // nullptr: an alias ending in the extension
    format inner;
  } rows[] = {
      {"INNER.ARC.", "INNER.ARC", format::arc},    {"dot.zip.", "DOT.ZIP", format::zip},
      {"sub/dots.zip..", "DOTS.ZIP", format::zip}, {"my inner.arc. .", nullptr, format::arc},
      {"long name.zip .", nullptr, format::zip},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.stored);
    temp_folder temp;
    write_host_file(temp.path() / "IN.ZIP", make_zip({{r.stored, r.inner == format::arc ? inner_arc : inner_zip}}));
    const unpack_result outer = unpack(KRONDELL_PKUNZIP_EXE, temp.path() / "IN.ZIP", temp.path() / "OUT");
    ASSERT_EQ(outer.code, 0);
    std::vector<std::string> names = host_names((temp.path() / "OUT").string());
    std::erase(names, "_ORIGIN.TXT");  // the record of where the member came from
    ASSERT_EQ(names.size(), 1u);
    if (r.kept_name != nullptr) {
      EXPECT_EQ(names[0], r.kept_name);
    } else {
      EXPECT_TRUE(names[0].ends_with(r.inner == format::arc ? ".ARC" : ".ZIP")) << names[0];
    }
    const unpack_result nested = unpack(program_of(r.inner), temp.path() / "OUT" / names[0], temp.path() / "NESTED");
    EXPECT_EQ(nested.code, 0);
    EXPECT_EQ(nested.left.clean, std::vector<std::string>{sha256_hex("deep inside")});
  }
}

}  // namespace
}  // namespace krondell::test
