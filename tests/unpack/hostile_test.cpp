// UNPACK.EXE on hostile archives made here with libarchive's writer: names
// that climb out, a link and then a write through it, special files,
// forged sizes, a compression bomb.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/host_files.h"
#include "support/sha256.h"
#include "support/temp_folder.h"
#include "support/unpack_result.h"

namespace krondell::test {
namespace {

namespace fs = std::filesystem;

struct member {
  std::string name;
  mode_t type = AE_IFREG;
  std::string data;        // content, or a link's target
  std::int64_t size = -1;  // declared size; the data's when negative
};

// A pax tar (or, with a filter, a compressed single stream) in memory.
std::string make_tar(const std::vector<member>& members) {
  std::vector<char> buffer(1 << 20);
  std::size_t used = 0;
  archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  archive_write_open_memory(a, buffer.data(), buffer.size(), &used);
  for (const auto& m : members) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, m.name.c_str());
    archive_entry_set_filetype(entry, m.type);
    archive_entry_set_perm(entry, 0644);
    if (m.type == AE_IFLNK) archive_entry_set_symlink(entry, m.data.c_str());
    if (m.type == AE_IFCHR) archive_entry_set_rdev(entry, 0x0103);
    const bool has_data = m.type == AE_IFREG;
    archive_entry_set_size(entry, has_data ? static_cast<la_int64_t>(m.data.size()) : 0);
    archive_write_header(a, entry);
    if (has_data) archive_write_data(a, m.data.data(), m.data.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  return std::string(buffer.data(), used);
}

std::string gzip_of(const std::string& data) {
  std::vector<char> buffer(data.size() + (1 << 16));
  std::size_t used = 0;
  archive* a = archive_write_new();
  archive_write_set_format_raw(a);
  archive_write_add_filter_gzip(a);
  archive_write_open_memory(a, buffer.data(), buffer.size(), &used);
  archive_entry* entry = archive_entry_new();
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_write_header(a, entry);
  archive_write_data(a, data.data(), data.size());
  archive_entry_free(entry);
  archive_write_close(a);
  archive_write_free(a);
  return std::string(buffer.data(), used);
}

// Stores a changed tar header's checksum again (the sum of its bytes, the
// field itself counted as spaces).
void reseal_tar_header(std::string& tar, std::size_t header) {
  tar.replace(header + 148, 8, 8, ' ');
  unsigned sum = 0;
  for (std::size_t i = 0; i < 512; ++i) sum += static_cast<unsigned char>(tar[header + i]);
  char field[8] = {};
  std::snprintf(field, sizeof field, "%06o", sum);
  tar.replace(header + 148, 7, std::string(field, 6) + '\0');
}

// Nothing of the run may land outside OUT.
std::vector<std::string> names_outside(const temp_folder& temp) {
  std::vector<std::string> outside;
  for (const auto& name : host_names(temp.root()))
    if (name != "OUT" && name != "IN.DAT" && name != "tool.log" && name != "victim") outside.push_back(name);
  return outside;
}

TEST(UnpackHostile, TarEntries) {
  struct row {
    const char* what;
    std::vector<member> members;
    int code;
    std::vector<std::string> clean;  // contents left as plain files
    std::size_t evidence;
  };
  const row rows[] = {
      {"names that climb out",
       {{"../../ESCAPE.TXT", AE_IFREG, "up"}, {"/etc/ABS.TXT", AE_IFREG, "abs"}},
       0,
       {"up", "abs"},
       0},
      {"a link, then a write through it",
       {{"LINK", AE_IFLNK, "../victim"}, {"LINK/PWN.TXT", AE_IFREG, "pwned"}},
       0,
       {"../victim", "pwned"},
       0},
      {"FIFO and device beside a file",
       {{"A.TXT", AE_IFREG, "a"}, {"FIFO", AE_IFIFO, ""}, {"NULL", AE_IFCHR, ""}},
       1,
       {"a"},
       2},
      {"folders only flattened", {{"DIR/", AE_IFDIR, ""}, {"DIR/B.TXT", AE_IFREG, "b"}}, 0, {"b"}, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    temp_folder temp("unpack-hostile");
    fs::create_directory(temp.path() / "victim");
    write_host_file(temp.path("IN.DAT"), make_tar(r.members));
    const unpack_result result = unpack(KRONDELL_UNPACK_EXE, temp.path() / "IN.DAT", temp.path() / "OUT");
    EXPECT_EQ(result.code, r.code);
    std::vector<std::string> want;
    for (const auto& content : r.clean) want.push_back(sha256_hex(content));
    EXPECT_EQ(result.left.clean, sorted(want));
    EXPECT_EQ(result.left.evidence.size(), r.evidence);
    EXPECT_EQ(result.left.symlinks + result.left.folders, 0u);
    EXPECT_TRUE(names_outside(temp).empty());
    EXPECT_TRUE(host_names(temp.path("victim")).empty());
  }
}

// Sizes the data does not bear out, and limits.
TEST(UnpackHostile, ForgedSizesAndBombs) {
  const std::string good = make_tar({{"A.TXT", AE_IFREG, "first"}, {"B.TXT", AE_IFREG, std::string(5000, 'b')}});
  std::string huge = make_tar({{"A.TXT", AE_IFREG, "first"}, {"HUGE.BIN", AE_IFREG, "x"}});
  // HUGE.BIN's header follows A.TXT's two blocks: its size field.
  const std::size_t header = huge.find("HUGE.BIN", 512);
  ASSERT_NE(header, std::string::npos);
  huge.replace(header + 124, 11, "77777777777");  // 8 GiB
  reseal_tar_header(huge, header);
  struct row {
    const char* what;
    std::string bytes;
    std::map<std::string, std::string> environment;
    int code;
    std::size_t clean;
  };
  const row rows[] = {
      {"cut inside the second member", good.substr(0, 3000), {}, 1, 1},
      {"cut inside the first header", good.substr(0, 100), {}, 2, 0},
      {"a size far past the data", huge, {}, 3, 1},
      {"gzip bomb over the limit",
       gzip_of(std::string(4 << 20, '\0')),
       {{"KRONDELL_UNPACK_MAX_BYTES", "1000000"}},
       3,
       0},
      {"gzip under the limit", gzip_of(std::string(4 << 20, '\0')), {}, 0, 1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    temp_folder temp("unpack-forged");
    write_host_file(temp.path("IN.DAT"), r.bytes);
    const unpack_result result =
        unpack(KRONDELL_UNPACK_EXE, temp.path() / "IN.DAT", temp.path() / "OUT", r.environment);
    EXPECT_EQ(result.code, r.code);
    EXPECT_EQ(result.left.clean.size(), r.clean);
    EXPECT_EQ(result.left.evidence.empty(), r.clean == 0 || r.code == 0);
  }
}

TEST(UnpackHostile, NotAnArchive) {
  temp_folder temp("unpack-random");
  write_host_file(temp.path("IN.DAT"), random_bytes(4096, 7).replace(0, 2, "RR"));
  const unpack_result result = unpack(KRONDELL_UNPACK_EXE, temp.path() / "IN.DAT", temp.path() / "OUT");
  EXPECT_EQ(result.code, 2);
  EXPECT_TRUE(result.left.clean.empty());
}

}  // namespace
}  // namespace krondell::test
