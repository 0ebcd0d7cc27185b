// PKUNZIP.EXE on valid archives it once refused: deflated entries whose
// compressed bytes end while zlib still holds output, ZIP64 archives, and
// entries of the methods left to libarchive with non-ASCII names, link
// attributes or no content.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "tool_test_support.h"
#include "zip_craft.h"

namespace krondell::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* info_zip = "/usr/bin/zip";

// Long runs: the shape that leaves output inside zlib after the last input.
std::string runs(std::size_t size, bool zeros) {
  std::string data;
  while (data.size() < size) {
    if (zeros) {
      data.append(size - data.size(), '\0');
    } else {
      data.append(30000, 'A');
      data.append(40000, 'B');
    }
  }
  data.resize(size);
  return data;
}

TEST(PkunzipValidArchives, DeflateSweepByInfoZipUnpacksWhole) {
  if (!fs::exists(info_zip)) GTEST_SKIP() << "Info-ZIP zip not installed";
  const std::size_t sizes[] = {65535, 65536, 65537, 65600, 131071, 131073, 196609, 262145, 1048577};
  temp_folder temp;
  for (const std::size_t size : sizes) {
    for (const bool zeros : {true, false}) {
      SCOPED_TRACE(std::to_string(size) + (zeros ? " zero bytes" : " runs of A and B"));
      const std::string content = runs(size, zeros);
      const fs::path work = temp.path() / (std::to_string(size) + (zeros ? "z" : "r"));
      fs::create_directories(work);
      write_host_file(work / "DATA.BIN", content);
      program_call zip;
      zip.program = info_zip;
      zip.arguments = {"-q", "-X", "-j", (work / "IN.ZIP").string(), (work / "DATA.BIN").string()};
      zip.out = output_to::replace((work / "zip.log").string());
      zip.err = output_to::standard_output();
      ASSERT_EQ(run_program(zip).exit_code, 0);
      const unpack_result result = unpack(KRONDELL_PKUNZIP_EXE, work / "IN.ZIP", work / "OUT");
      EXPECT_EQ(result.code, 0);
      EXPECT_EQ(result.left.clean, std::vector<std::string>{sha256_hex(content)});
      EXPECT_TRUE(result.left.evidence.empty());
    }
  }
}

// Info-ZIP's ZIP64 forms of small files: into a file, from standard input,
// and from standard input to a pipe (data descriptors with 8-byte sizes).
TEST(PkunzipValidArchives, Zip64ByInfoZipUnpacksWhole) {
  if (!fs::exists(info_zip)) GTEST_SKIP() << "Info-ZIP zip not installed";
  struct row {
    const char* label;
    const char* arguments;  // zip's, then sh's redirections, in the work folder: DATA.BIN in, IN.ZIP out
  };
  const row rows[] = {
      {"file, deflated", " -q -X -fz IN.ZIP DATA.BIN"},
      {"file, stored", " -q -X -fz -0 IN.ZIP DATA.BIN"},
      {"standard input into a file", " -q -X -fz - - < DATA.BIN > IN.ZIP"},
      {"standard input to a pipe", " -q -X -fz - - < DATA.BIN | cat > IN.ZIP"},
  };
  const std::string contents[] = {"", "one short line\r\n", runs(70000, false)};
  temp_folder temp;
  int index = 0;
  for (const auto& r : rows) {
    for (const auto& content : contents) {
      SCOPED_TRACE(std::string(r.label) + ", " + std::to_string(content.size()) + " bytes");
      const fs::path work = temp.path() / std::to_string(index++);
      fs::create_directories(work);
      write_host_file(work / "DATA.BIN", content);
      program_call zip;
      zip.program = "/bin/sh";
      zip.arguments = {"-c", std::string(info_zip) + r.arguments};
      zip.folder = work.string();
      zip.out = output_to::replace((work / "zip.log").string());
      zip.err = output_to::standard_output();
      ASSERT_EQ(run_program(zip).exit_code, 0);
      const unpack_result result = unpack(KRONDELL_PKUNZIP_EXE, work / "IN.ZIP", work / "OUT");
      EXPECT_EQ(result.code, 0) << read_host_file(work / "tool.log");
      EXPECT_EQ(result.left.clean, std::vector<std::string>{sha256_hex(content)});
      EXPECT_TRUE(result.left.evidence.empty());
    }
  }
}

TEST(PkunzipValidArchives, LibarchiveMethodsWhateverTheNameOrAttributes) {
  constexpr std::uint16_t utf8_name = 0x0800;
  constexpr std::uint16_t made_by_unix = 3 << 8;
  constexpr std::uint32_t symlink_mode = 0120777u << 16;
  struct row {
    const char* label;
    zip_craft::entry entry;
  };
  const std::string text = "harmless marker text, repeated. harmless marker text, repeated.";
  const row rows[] = {
      {"bzip2, UTF-8 name", {.name = "caf\xc3\xa9.txt", .content = text, .method = 12, .flags = utf8_name}},
      {"LZMA, UTF-8 name", {.name = "na\xc3\xafve.txt", .content = text, .method = 14, .flags = utf8_name}},
      {"bzip2, code page 437 name", {.name = "\x82t\x82.txt", .content = text, .method = 12}},
      {"LZMA, code page 437 name", {.name = "\x94\x81.txt", .content = text, .method = 14}},
      {"bzip2 symbolic link", {.name = "link", .content = "target/file.txt", .method = 12, .made_by = made_by_unix, .external = symlink_mode}},
      {"LZMA symbolic link", {.name = "link", .content = "target/file.txt", .method = 14, .made_by = made_by_unix, .external = symlink_mode}},
      {"empty LZMA entry", {.name = "empty.txt", .content = "", .method = 14}},
      {"empty bzip2 entry", {.name = "empty.txt", .content = "", .method = 12}},
  };
  temp_folder temp;
  int index = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.label);
    const fs::path work = temp.path() / std::to_string(index++);
    fs::create_directories(work);
    // After a plain member too, so one entry's outcome cannot hide another's.
    const zip_craft::built_zip zip = zip_craft::build(std::vector<zip_craft::entry>{{.name = "first.txt", .content = "first", .method = 8}, r.entry});
    write_host_file(work / "IN.ZIP", zip.bytes);
    const unpack_result result = unpack(KRONDELL_PKUNZIP_EXE, work / "IN.ZIP", work / "OUT");
    EXPECT_EQ(result.code, 0) << read_host_file(work / "tool.log");
    EXPECT_EQ(result.left.clean, sorted({sha256_hex("first"), sha256_hex(r.entry.content)}));
    EXPECT_EQ(result.left.symlinks, 0u);
    EXPECT_TRUE(result.left.evidence.empty());
  }
}

TEST(PkunzipValidArchives, DamagedLibarchiveEntryIsStillRefused) {
  zip_craft::packed_entry broken = zip_craft::compress({.name = "bad.txt", .content = "some content that is long enough", .method = 12});
  broken.packed[broken.packed.size() / 2] ^= 0x55;
  temp_folder temp;
  write_host_file(temp.path() / "IN.ZIP", zip_craft::build(std::vector<zip_craft::packed_entry>{zip_craft::compress({.name = "first.txt", .content = "first"}), broken}).bytes);
  const unpack_result result = unpack(KRONDELL_PKUNZIP_EXE, temp.path() / "IN.ZIP", temp.path() / "OUT");
  EXPECT_EQ(result.code, 1);
  EXPECT_EQ(result.left.clean, std::vector<std::string>{sha256_hex("first")});
  ASSERT_EQ(result.left.evidence.size(), 1u);
}

// The folder names bsdtar lists in an archive, or nothing when it is not
// installed or refuses the archive.
std::optional<std::vector<std::string>> listed_by_bsdtar(const fs::path& archive) {
  if (!fs::exists("/usr/bin/bsdtar")) return std::nullopt;
  program_call list;
  list.program = "/usr/bin/bsdtar";
  list.arguments = {"-tf", archive.string()};
  list.out = output_to::capture();
  list.err = output_to::discard();
  const program_result listed = run_program(list);
  if (listed.exit_code != 0) return std::nullopt;
  std::vector<std::string> names;
  std::size_t start = 0;
  for (std::size_t end; (end = listed.out.find('\n', start)) != std::string::npos; start = end + 1)
    names.push_back(listed.out.substr(start, end - start));
  return names;
}

// A sound ZIP whose directory lists no file (none at all, or folders only)
// ends with its own status, 4, so the checker can tell it from a failure
// that left nothing; a damaged one, or one with a member not unpacked,
// still ends as before.
TEST(PkunzipValidArchives, AZipListingNoFileSaysSoApartFromFailures) {
  using zip_craft::entry;
  const std::vector<entry> folders = {{.name = "GAMES/", .content = ""}, {.name = "GAMES/DOS/", .content = ""}};
  const std::string whole = zip_craft::build(folders).bytes;
  std::string other_local_name = whole;
  other_local_name[30] = 'X';  // the first local header's name
  // A file's local record that no central entry names, which a streaming
  // reader unpacks: before the archive (a stub, by the stated offsets, so
  // 0 with nothing unpacked as before), inside it, or after a folder's.
  const std::string hidden = zip_craft::local_record(zip_craft::compress({.name = "E.COM", .content = "x"}));
  const std::string before_the_archive = hidden + zip_craft::end_record(0, 0, 0);
  const std::string inside_the_archive = hidden + zip_craft::end_record(0, 0, hidden.size());
  const zip_craft::packed_entry folder = zip_craft::compress(folders[0]);
  const std::string folder_local = zip_craft::local_record(folder);
  const std::string folder_central = zip_craft::central_record(folder, 0);
  const std::string after_the_folders = folder_local + hidden + folder_central +
                                        zip_craft::end_record(1, folder_central.size(), folder_local.size() + hidden.size());
  struct row {
    const char* label;
    std::string zip;
    int code;
    std::size_t files = 0;
  };
  const row rows[] = {
      {"an end record alone", zip_craft::end_record(0, 0, 0), 4},
      {"an end record with a comment", zip_craft::end_record(0, 0, 0, "nothing here"), 4},
      {"folders only", whole, 4},
      {"deflated folders", zip_craft::build(std::vector<entry>{{.name = "A/", .content = "", .method = 8}}).bytes, 4},
      {"folders and a file", zip_craft::build(std::vector<entry>{folders[0], {.name = "GAMES/F.TXT", .content = "f"}}).bytes,
       0, 1},
      {"folders and an encrypted file",
       zip_craft::build(std::vector<entry>{folders[0], {.name = "GAMES/F.TXT", .content = "f", .flags = 1}}).bytes, 1},
      {"a folder whose local header names another", other_local_name, 1},
      {"an end record counting an entry that is not there", zip_craft::end_record(1, 0, 0), 2},
      {"folders with the directory cut short", whole.substr(0, whole.size() - 30), 2},
      {"an unlisted local record before the archive", before_the_archive, 0},
      {"an unlisted local record inside the archive", inside_the_archive, 1},
      {"an unlisted local record after a folder's", after_the_folders, 1},
  };
  temp_folder temp;
  int index = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.label);
    const fs::path work = temp.path() / std::to_string(index++);
    fs::create_directories(work);
    write_host_file(work / "IN.ZIP", r.zip);
    const unpack_result result = unpack(KRONDELL_PKUNZIP_EXE, work / "IN.ZIP", work / "OUT");
    EXPECT_EQ(result.code, r.code) << read_host_file(work / "tool.log");
    EXPECT_EQ(result.left.clean.size(), r.files);
    if (r.code != 4) continue;
    // A second reader takes the archive as sound and finds folders only.
    if (const auto listed = listed_by_bsdtar(work / "IN.ZIP")) {
      for (const std::string& name : *listed) EXPECT_EQ(name.back(), '/') << name;
    } else if (fs::exists("/usr/bin/bsdtar")) {
      ADD_FAILURE() << "bsdtar refuses it";
    }
  }
}

// What another reader installed here unpacks from a one-member archive:
// each that reads it, by name, with the member's bytes.
std::map<std::string, std::string> read_by_others(const fs::path& archive) {
  struct reader {
    const char* program;
    std::vector<std::string> arguments;  // the archive's path follows
  };
  const reader readers[] = {{"/usr/bin/unzip", {"-p"}}, {"/usr/bin/7z", {"e", "-so"}}, {"/usr/bin/bsdtar", {"-xOf"}}};
  std::map<std::string, std::string> read;
  for (const reader& r : readers) {
    if (!fs::exists(r.program)) continue;
    program_call call;
    call.program = r.program;
    call.arguments = r.arguments;
    call.arguments.push_back(archive.string());
    call.out = output_to::capture();
    call.err = output_to::discard();
    call.null_input = true;
    const program_result result = run_program(call);
    if (result.exit_code == 0) read[r.program] = result.out;
  }
  return read;
}

// Two ZIP64 forms other readers take: a data descriptor with 8-byte sizes
// whose local header has no ZIP64 extra (the central header's has), and a
// member name or comment ending in the ZIP64 end locator's signature, with
// no ZIP64 end record behind it. Each unpacks as the others read it; a
// descriptor that disagrees, or an end record that needs a ZIP64 record it
// does not find, is still refused.
TEST(PkunzipValidArchives, Zip64FormsOtherReadersTake) {
  using zip_craft::put;
  const std::string content = "one member's content\r\n";
  const auto member = [&content](std::uint16_t method) {
    return zip_craft::compress({.name = "A.TXT", .content = content, .method = method, .flags = 0x0008});
  };
  // The local header states nothing (the descriptor flag, CRC and sizes 0);
  // the central header's sizes are in its ZIP64 extra.
  const auto streamed = [](const zip_craft::packed_entry& e, int descriptor_width, std::uint64_t stated_size) {
    std::string local = zip_craft::local_record(e);
    zip_craft::put_at(local, 14, 0, 4);
    zip_craft::put_at(local, 18, 0, 4);
    zip_craft::put_at(local, 22, 0, 4);
    put(local, 0x08074b50, 4);
    put(local, zip_craft::crc_of(e.content), 4);
    put(local, e.packed.size(), descriptor_width);
    put(local, stated_size, descriptor_width);
    const std::string central = zip_craft::central_record64(e, 0);
    return local + central + zip_craft::end_record(1, central.size(), local.size());
  };
  // One member whose name, or comment, ends in `tail`.
  const auto ending_in = [&content](const std::string& tail, bool in_comment, std::uint64_t stated_entries = 1) {
    const zip_craft::packed_entry e = zip_craft::compress({.name = in_comment ? "A.TXT" : "A" + tail, .content = content});
    const std::string local = zip_craft::local_record(e);
    std::string central = zip_craft::central_record(e, 0);
    if (in_comment) {
      zip_craft::put_at(central, 32, tail.size(), 2);
      central += tail;
    }
    std::string end = zip_craft::end_record(stated_entries, central.size(), local.size());
    return local + central + end;
  };
  const std::string text_locator = std::string("PK\x06\x07", 4) + std::string(16, 'x');
  std::string disk_0_of_1 = std::string("PK\x06\x07", 4) + std::string(4, '\0');
  put(disk_0_of_1, 3, 8);  // no ZIP64 end record there
  put(disk_0_of_1, 1, 4);
  struct row {
    const char* label;
    std::string zip;
    int code;
  };
  const row rows[] = {
      {"8-byte descriptor, stored", streamed(member(0), 8, content.size()), 0},
      {"8-byte descriptor, deflated", streamed(member(8), 8, content.size()), 0},
      {"4-byte descriptor beside the central ZIP64 extra", streamed(member(8), 4, content.size()), 0},
      {"8-byte descriptor stating another size", streamed(member(8), 8, content.size() + 1), 1},
      {"a name ending in a locator's signature", ending_in(text_locator, false), 0},
      {"a name ending in a locator of disk 0 of 1", ending_in(disk_0_of_1, false), 0},
      {"a comment ending in a locator's signature", ending_in(text_locator, true), 0},
      {"a comment ending in a locator of disk 0 of 1", ending_in(disk_0_of_1, true), 0},
      {"an end record that needs the ZIP64 record it does not find", ending_in(disk_0_of_1, true, 0xffff), 2},
  };
  temp_folder temp;
  int index = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.label);
    const fs::path work = temp.path() / std::to_string(index++);
    fs::create_directories(work);
    write_host_file(work / "IN.ZIP", r.zip);
    const unpack_result result = unpack(KRONDELL_PKUNZIP_EXE, work / "IN.ZIP", work / "OUT");
    EXPECT_EQ(result.code, r.code) << read_host_file(work / "tool.log");
    if (r.code != 0) continue;
    EXPECT_EQ(result.left.clean, std::vector<std::string>{sha256_hex(content)});
    const std::map<std::string, std::string> others = read_by_others(work / "IN.ZIP");
    for (const auto& [reader, bytes] : others) EXPECT_EQ(bytes, content) << reader;
    if (fs::exists("/usr/bin/bsdtar")) {
      EXPECT_EQ(others.count("/usr/bin/bsdtar"), 1u) << "bsdtar reads it too";
    }
  }
}

}  // namespace
}  // namespace krondell::test
