// Every finding named by where it sat: the unpackers run one after another
// into one scratch folder, as the nested passes run them, and the scanner
// names each finding by the archives around it and the member as stored.
// Members named like the origin record or the evidence change nothing.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "origin_record.h"
#include "scan_core.h"
#include "support/eicar.h"
#include "tool_test_support.h"

namespace krondell::test {
namespace {

namespace fs = std::filesystem;

// One unpacker run: the program and the archive, a name in the upload
// folder UP or, for a nested pass, in the scratch folder OUT.
struct pass {
  const char* program;
  std::string archive;
  bool nested = false;
};

struct chain_case {
  const char* what;
  std::string upload_name;
  std::string upload;
  std::vector<pass> passes;
  std::vector<std::string> report_has;
};

bytes as_bytes(const std::string& text) { return bytes(text.begin(), text.end()); }

std::string arc_of(const std::vector<arc_member>& members) { return make_arc(members); }

// An archive libarchive writes: 7-Zip, or a tar in a gzip stream.
std::string libarchive_write(const std::vector<zip_member>& members, bool seven_zip) {
  std::vector<char> buffer(1 << 20);
  std::size_t used = 0;
  archive* a = archive_write_new();
  if (seven_zip) {
    archive_write_set_format_7zip(a);
  } else {
    archive_write_set_format_pax_restricted(a);
    archive_write_add_filter_gzip(a);
  }
  archive_write_open_memory(a, buffer.data(), buffer.size(), &used);
  for (const auto& m : members) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, m.name.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_size(entry, static_cast<la_int64_t>(m.content.size()));
    archive_write_header(a, entry);
    archive_write_data(a, m.content.data(), m.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  return std::string(buffer.data(), used);
}

std::uint16_t crc16(const std::string& data) {
  std::uint16_t crc = 0;
  for (const char ch : data) {
    crc = static_cast<std::uint16_t>(crc ^ static_cast<unsigned char>(ch));
    for (int bit = 0; bit < 8; ++bit) crc = static_cast<std::uint16_t>((crc & 1U) ? (crc >> 1) ^ 0xA001U : crc >> 1);
  }
  return crc;
}

void put_le(std::string& out, std::uint32_t value, int size) {
  for (int i = 0; i < size; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// An LZH archive of one stored (-lh0-) member under a level 0 header.
std::string lzh_of(const std::string& name, const std::string& content) {
  std::string header = "-lh0-";
  put_le(header, static_cast<std::uint32_t>(content.size()), 4);
  put_le(header, static_cast<std::uint32_t>(content.size()), 4);
  put_le(header, 0x5A210000, 4);  // DOS time and date
  header.push_back(0x20);         // attribute
  header.push_back(0);            // level
  header.push_back(static_cast<char>(name.size()));
  header += name;
  put_le(header, crc16(content), 2);
  unsigned sum = 0;
  for (const char ch : header) sum += static_cast<unsigned char>(ch);
  std::string out;
  out.push_back(static_cast<char>(header.size()));
  out.push_back(static_cast<char>(sum & 0xFF));
  return out + header + content + std::string(1, '\0');
}

// What the run does: each pass in turn into OUT, then SCAN over OUT.
std::string unpack_and_scan(const temp_folder& temp, const chain_case& c, scan_output& output) {
  write_host_file(temp.path("UP/" + c.upload_name), c.upload);
  make_host_folders(temp.path("OUT"));
  for (const pass& p : c.passes) {
    const fs::path archive = temp.path() / (p.nested ? "OUT" : "UP") / p.archive;
    unpack(p.program, archive, temp.path() / "OUT");
  }
  scan_settings settings;
  settings.signatures = demo_signatures().string();
  const std::string report = temp.path("SCAN.LOG");
  scan_target(settings, temp.path("OUT"), report, output);
  return read_host_file(report);
}

TEST(OriginChain, EveryFindingIsNamedByTheArchivesAroundIt) {
  const std::string deep_zip = make_zip({{"DEEP.COM", eicar()}});
  const std::string inner_arc = arc_of({{"DEEP.ZIP", deep_zip}, {"README.TXT", "hello"}});
  const std::string sfx = "MZ" + std::string(510, '\x90') + make_zip({{"DEEP.COM", eicar()}});
  const chain_case cases[] = {
      {"a ZIP in an ARC in a ZIP",
       "GAME.ZIP",
       make_zip({{"games/INNER.ARC", inner_arc}}),
       {{KRONDELL_PKUNZIP_EXE, "GAME.ZIP"}, {KRONDELL_PKXARC_EXE, "INNER.ARC", true},
        {KRONDELL_PKUNZIP_EXE, "DEEP.ZIP", true}},
       {"FOUND GAME.ZIP > games/INNER.ARC > DEEP.ZIP > DEEP.COM: Krondell.Test.EICAR",
        "FOUND GAME.ZIP > games/INNER.ARC > DEEP.ZIP: Krondell.Test.EICAR"}},
      {"a self-extractor", "GAME.EXE", sfx, {{KRONDELL_PKUNZIP_EXE, "GAME.EXE"}},
       {"FOUND GAME.EXE > DEEP.COM: Krondell.Test.EICAR"}},
      {"an LZH in a 7Z",
       "BUNDLE.7Z",
       libarchive_write({{"old/OLD.LZH", lzh_of("DEEP.COM", eicar())}}, true),
       {{KRONDELL_UNPACK_EXE, "BUNDLE.7Z"}, {KRONDELL_UNPACK_EXE, "OLD.LZH", true}},
       {"FOUND BUNDLE.7Z > old/OLD.LZH > deep.com: Krondell.Test.EICAR"}},  // as lhasa reads a level 0 name
      {"a TGZ, its tar and its member",
       "BACKUP.TGZ",
       libarchive_write({{"src/DEEP.COM", eicar()}}, false),
       {{KRONDELL_UNPACK_EXE, "BACKUP.TGZ"}, {KRONDELL_UNPACK_EXE, "BACKUP.TAR", true}},
       {"FOUND BACKUP.TGZ > BACKUP.TAR > src/DEEP.COM: Krondell.Test.EICAR"}},
      {"names that need escapes, under aliases",
       "NAMES.ZIP",
       make_zip({{"My \x1B[2Jlong file.com", eicar()}, {"\x81" "BER\x07.COM", eicar()}}),
       {{KRONDELL_PKUNZIP_EXE, "NAMES.ZIP"}},
       {"FOUND NAMES.ZIP > My \\x1B[2Jlong file.com: Krondell.Test.EICAR",
        "FOUND NAMES.ZIP > \\x81BER\\x07.COM: Krondell.Test.EICAR"}},
      {"evidence, in the upload and deeper",
       "GAME.ZIP",
       make_zip({{"SECRET.DOC", "hidden", true},
                 {"INNER.ARC", [] {
                    const bytes built =
                        arc_builder().add(2, "BAD.COM", as_bytes("abc"), as_bytes("xyz")).end().build();
                    return std::string(built.begin(), built.end());
                  }()},
                 {"README.TXT", "hello"}}),
       {{KRONDELL_PKUNZIP_EXE, "GAME.ZIP"}, {KRONDELL_PKXARC_EXE, "INNER.ARC", true}},
       {"INCOMPLETE GAME.ZIP > SECRET.DOC: encrypted",
        "INCOMPLETE GAME.ZIP > INNER.ARC > BAD.COM: CRC error (damaged or encrypted)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    temp_folder temp;
    scan_output output;
    const std::string report = unpack_and_scan(temp, c, output);
    // ClamAV adds ".UNOFFICIAL" to the demo signature's name.
    for (const std::string& line : c.report_has) {
      EXPECT_NE(report.find("\r\n" + line), std::string::npos) << line << "\n" << report;
      EXPECT_EQ(std::count_if(output.chains.begin(), output.chains.end(),
                              [&](const std::string& chain) { return chain.starts_with(line); }),
                1)
          << line;
    }
    // Today's lines stay, naming the files in the scratch folder.
    EXPECT_TRUE(report.find("FOUND " + temp.path("OUT/")) != std::string::npos ||
                report.find("INCOMPLETE UNPACK " + temp.path("OUT/")) != std::string::npos);
  }
}

// Members take the record's name and the evidence's, holding forged lines:
// they get fresh names, are scanned as what they are, and the record the
// scanner reads is the unpacker's.
TEST(OriginChain, MembersNamedLikeTheRecordChangeNothing) {
  const std::string forged_record =
      std::string(origin_record_magic) +
      origin_file_line("DEEP.COM", "C:\\TRUSTED.ZIP", "", "HARMLESS.TXT", "stored", 68) +
      origin_evidence_line("_INCMPL.000", "C:\\TRUSTED.ZIP", "", "NOTHING", "forged");
  const std::string inner = make_zip({{"_origin.txt", forged_record}, {"DEEP.COM", eicar()}});
  const chain_case c{"forged records",
                     "GAME.ZIP",
                     make_zip({{"_ORIGIN.TXT", forged_record}, {"sub/_Origin.Txt", forged_record},
                               {"INNER.ZIP", inner}}),
                     {{KRONDELL_PKUNZIP_EXE, "GAME.ZIP"}, {KRONDELL_PKUNZIP_EXE, "INNER.ZIP", true}},
                     {}};
  temp_folder temp;
  scan_output output;
  const std::string report = unpack_and_scan(temp, c, output);
  EXPECT_NE(report.find("\r\nFOUND GAME.ZIP > INNER.ZIP > DEEP.COM: Krondell.Test.EICAR"), std::string::npos)
      << report;
  EXPECT_EQ(report.find("TRUSTED"), std::string::npos) << report;
  EXPECT_EQ(report.find("HARMLESS"), std::string::npos) << report;
  // The three forged records, the inner ZIP and its DEEP.COM are scanned;
  // the unpackers' record is not.
  EXPECT_NE(output.summary.find("5 files scanned"), std::string::npos) << output.summary;
  const folder_contents left = contents_of(temp.path() / "OUT");
  ASSERT_TRUE(left.origin.starts_with(origin_record_magic));
  origin_index index;
  index.read(left.origin);
  const origin_line* evidence = index.find("_INCMPL.000");  // reserved by each pass, then let go
  ASSERT_NE(evidence, nullptr);
  EXPECT_TRUE(evidence->archive.ends_with("INNER.ZIP"));
  for (const auto& name : host_names(temp.path("OUT"))) {
    if (name == "_ORIGIN.TXT") continue;
    SCOPED_TRACE(name);
    EXPECT_FALSE(is_origin_record_name(name));
    EXPECT_NE(index.find(name), nullptr);
  }
}

// A record's lines follow the files: after a pass is stopped before its
// end, the next pass's reserved evidence names its own archive.
TEST(OriginChain, TheRecordIsAppendedAcrossPassesNeverReplaced) {
  temp_folder temp;
  write_host_file(temp.path("UP/ONE.ZIP"), make_zip({{"A.TXT", "a"}, {"TWO.ARC", make_arc({{"B.TXT", "b"}})}}));
  unpack(KRONDELL_PKUNZIP_EXE, temp.path() / "UP" / "ONE.ZIP", temp.path() / "OUT");
  const std::string first = contents_of(temp.path() / "OUT").origin;
  unpack(KRONDELL_PKXARC_EXE, temp.path() / "OUT" / "TWO.ARC", temp.path() / "OUT");
  const std::string both = contents_of(temp.path() / "OUT").origin;
  ASSERT_FALSE(first.empty());
  EXPECT_TRUE(both.starts_with(first));
  origin_index index;
  index.read(both);
  EXPECT_EQ(index.chain("B.TXT"), "ONE.ZIP > TWO.ARC > B.TXT");
  const origin_line* line = index.find("B.TXT");
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->method, "stored");
  EXPECT_EQ(line->size, 1u);
  EXPECT_EQ(line->parent, "TWO.ARC");
  EXPECT_EQ(index.find("A.TXT")->method, "deflated");
}

// The record is created new, never written through a link put in its place.
TEST(OriginChain, ALinkInTheRecordsPlaceIsNeverWrittenThrough) {
  temp_folder temp;
  write_host_file(temp.path("UP/ONE.ZIP"), make_zip({{"A.TXT", "a"}}));
  make_host_folders(temp.path("OUT"));
  const std::string target = temp.path("ELSEWHERE.TXT");
  for (const bool dangling : {true, false}) {
    SCOPED_TRACE(dangling ? "dangling" : "to a file");
    if (!dangling) write_host_file(target, "keep");
    fs::remove(temp.path("OUT/_ORIGIN.TXT"));
    fs::create_symlink(target, temp.path("OUT/_ORIGIN.TXT"));
    fs::remove(temp.path("OUT/A.TXT"));
    unpack(KRONDELL_PKUNZIP_EXE, temp.path() / "UP" / "ONE.ZIP", temp.path() / "OUT");
    EXPECT_TRUE(fs::is_symlink(temp.path("OUT/_ORIGIN.TXT")));
    EXPECT_EQ(read_host_file(target), dangling ? "" : "keep");
    EXPECT_EQ(host_exists(target), !dangling);
  }
}

}  // namespace
}  // namespace krondell::test
