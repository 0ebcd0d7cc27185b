// The origin record as text: its escapes, its three kinds of line, the
// chains it gives, and the bounds a reader keeps whatever the record holds.
#include <gtest/gtest.h>

#include <string>

#include "dos_system.h"
#include "origin_record.h"
#include "scan_core.h"
#include "scan_test_support.h"

namespace krondell::test {
namespace {

// Puts the lines straight after the magic, which therefore has to bring its own line end.
std::string record(const std::string& lines) { return std::string(origin_record_magic) + lines; }

TEST(OriginRecord, FieldsAreEscapedAndComeBackByteForByte) {
  // stored is the raw name, escaped its form in the record, and shown its form for people. Only
  // escaped can be turned back: it doubles a backslash, so a file really named \x41 comes back as
  // those four characters and not as the letter A. The NUL row passes its length, 8, because a
  // plain literal would end at the NUL. The CP437 literal is split so that the B and E of BER are
  // not read as further hex digits.
  const struct {
    std::string stored, escaped, shown;
  } rows[] = {
      {"DEEP.COM", "DEEP.COM", "DEEP.COM"},
      {"games\\INNER.ARC", "games\\\\INNER.ARC", "games\\INNER.ARC"},
      {"A\tB\r\nC", "A\\x09B\\x0D\\x0AC", "A\\x09B\\x0D\\x0AC"},
      {"\x1B[2J.COM", "\\x1B[2J.COM", "\\x1B[2J.COM"},
      {"\x81\x9A" "BER.TXT", "\\x81\\x9ABER.TXT", "\\x81\\x9ABER.TXT"},  // CP437 u-umlaut, U-umlaut
      {std::string("NUL\0.COM", 8), "NUL\\x00.COM", "NUL\\x00.COM"},
      {"DEL\x7F", "DEL\\x7F", "DEL\\x7F"},
      {"\\x41", "\\\\x41", "\\x41"},  // a name that looks like an escape
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.escaped);
    EXPECT_EQ(origin_escape(r.stored), r.escaped);
    EXPECT_EQ(origin_unescape(r.escaped), r.stored);
    EXPECT_EQ(shown_safely(r.stored), r.shown);
  }
  // An overlong field is cut to the limit, not refused.
  EXPECT_EQ(origin_escape(std::string(5000, 'a')).size(), origin_field_max);
}

TEST(OriginRecord, LinesAreWrittenAndReadBack) {
  // Fields are separated by tabs, and an empty one keeps its place: the evidence line below shows
  // two tabs in a row where the archive has no name in the folder.
  EXPECT_EQ(origin_file_line("DEEP.COM", "C:\\WORK\\INNER.ARC", "INNER.ARC", "DEEP.COM", "crunched", 68),
            "F\tDEEP.COM\tC:\\\\WORK\\\\INNER.ARC\tINNER.ARC\tDEEP.COM\tcrunched\t68\r\n");
  EXPECT_EQ(origin_evidence_line("_INCMPL.000", "C:\\UP\\GAME.ZIP", "", "SECRET.DOC", "encrypted"),
            "E\t_INCMPL.000\tC:\\\\UP\\\\GAME.ZIP\t\tSECRET.DOC\tencrypted\r\n");
  EXPECT_EQ(origin_copy_line("_UPL000.ZIP", "C:\\UP\\GAME.ZIP"), "U\t_UPL000.ZIP\tC:\\\\UP\\\\GAME.ZIP\r\n");

  origin_line line;
  // The parser takes a line without its CR LF and undoes the escapes, so \x1B in the member comes
  // back as one byte.
  ASSERT_TRUE(parse_origin_line("F\tA~1.COM\t/up/X.ZIP\t\tA\\x1B.COM\tdeflated\t12", line));
  EXPECT_EQ(line.kind, 'F');
  EXPECT_EQ(line.name, "A~1.COM");
  EXPECT_EQ(line.member, "A\x1B.COM");
  EXPECT_EQ(line.method, "deflated");
  EXPECT_EQ(line.size, 12u);
  // The number of fields must fit the kind exactly, so one too many is refused like one too few.
  // The kind is a single letter, and the name may not be empty.
  const char* refused[] = {
      "",
      "X\tA.COM\tB",                            // no such kind
      "F\tA.COM\t/X.ZIP\t\tA.COM\tstored",      // a field missing
      "F\tA.COM\t/X.ZIP\t\tA.COM\tstored\t1x",  // not a size
      "F\tA.COM\t/X.ZIP\t\tA.COM\tstored\t1\textra",
      "E\t\t/X.ZIP\t\tA.COM\tencrypted",  // no name
      "U\tA.COM",
      "FF\tA.COM\tB",
  };
  for (const char* text : refused) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_origin_line(text, line));
  }
}

TEST(OriginRecord, ChainsFollowTheArchivesInTheFolder) {
  origin_index index;
  // A chain is built from the inside out. DEEP.COM came from DEEP.ZIP, whose own line leads to
  // INNER.ARC, whose line leads to GAME.ZIP. There the folder name is empty, so the walk ends with
  // the last part of the path. Each step shows the member name, which is why INNER.ARC appears as
  // sub/INNER.ARC.
  index.read(record(
      origin_file_line("INNER.ARC", "C:\\UP\\GAME.ZIP", "", "sub/INNER.ARC", "deflated", 100) +
      origin_file_line("DEEP.ZIP", "C:\\WORK\\INNER.ARC", "INNER.ARC", "DEEP.ZIP", "crunched", 50) +
      origin_file_line("DEEP.COM", "C:\\WORK\\DEEP.ZIP", "DEEP.ZIP", "DEEP.COM", "stored", 68) +
      origin_file_line("MY~MF73O.COM", "C:\\UP\\GAME.ZIP", "", "My \x1B[1mfile.com", "stored", 3) +
      origin_evidence_line("_INCMPL.000", "C:\\WORK\\INNER.ARC", "INNER.ARC", "SECRET.DOC", "encrypted") +
      origin_evidence_line("_INCMPL.001", "C:\\WORK\\INNER.ARC", "INNER.ARC", "", "damaged archive") +
      origin_copy_line("_UPL000.ZIP", "C:\\UP\\GAME.ZIP") +
      origin_file_line("LOST.COM", "C:\\WORK\\GONE.ZIP", "GONE.ZIP", "LOST.COM", "stored", 1)));
  const struct {
    const char* name;
    const char* chain;
  } rows[] = {
      {"DEEP.COM", "GAME.ZIP > sub/INNER.ARC > DEEP.ZIP > DEEP.COM"},
      {"deep.com", "GAME.ZIP > sub/INNER.ARC > DEEP.ZIP > DEEP.COM"},  // DOS names in either case
      {"MY~MF73O.COM", "GAME.ZIP > My \\x1B[1mfile.com"},              // an alias names its stored name
      {"_INCMPL.000", "GAME.ZIP > sub/INNER.ARC > SECRET.DOC"},
      {"_INCMPL.001", "GAME.ZIP > sub/INNER.ARC"},  // the archive as a whole
      {"_UPL000.ZIP", "GAME.ZIP"},
      {"LOST.COM", "GONE.ZIP > LOST.COM"},  // an archive with no line of its own
      {"OTHER.COM", ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(index.chain(r.name), r.chain);
  }
}

TEST(OriginRecord, TheLastLineOfANameCountsAndLoopsEnd) {
  origin_index index;
  // _INCMPL.000 has two lines, as when a file is reserved first and filled in later, and the
  // second replaces the first. ONE.ZIP and TWO.ZIP name each other as their archive, and SELF.ZIP
  // names itself.
  index.read(record(origin_evidence_line("_INCMPL.000", "C:\\UP\\A.ZIP", "", "", "the unpacker stopped") +
                    origin_evidence_line("_INCMPL.000", "C:\\W\\B.ARC", "", "X.DOC", "encrypted") +
                    origin_file_line("ONE.ZIP", "C:\\W\\TWO.ZIP", "TWO.ZIP", "ONE.ZIP", "stored", 1) +
                    origin_file_line("TWO.ZIP", "C:\\W\\ONE.ZIP", "ONE.ZIP", "TWO.ZIP", "stored", 1) +
                    origin_file_line("SELF.ZIP", "C:\\W\\SELF.ZIP", "SELF.ZIP", "SELF.ZIP", "stored", 1)));
  EXPECT_EQ(index.chain("_INCMPL.000"), "B.ARC > X.DOC");
  // Only a non-empty result is asked for; the real check is that the call returns at all.
  EXPECT_FALSE(index.chain("ONE.ZIP").empty());  // a forged loop ends
  EXPECT_EQ(index.chain("SELF.ZIP"), "SELF.ZIP > SELF.ZIP");
}

TEST(OriginRecord, AReaderKeepsItsBounds) {
  // The one valid line of this test. Each row surrounds or damages it, and the chain of DEEP.COM
  // tells whether the reader still took it in.
  const std::string deep = origin_file_line("DEEP.COM", "/UP/GAME.ZIP", "", "DEEP.COM", "stored", 68);
  // At the line limit, one blank line fewer than the limit leaves deep as the last line read, and
  // one more puts it out of reach. A last line without its LF counts as cut short and is dropped,
  // but a missing CR alone is accepted. Garbage lines are passed over without ending the read.
  const struct {
    const char* why;
    std::string text;
    bool named;
  } rows[] = {
      {"no magic line", deep, false},
      {"another magic line", "KRONDELL-ORIGINAL\r\n" + deep, false},
      {"a line past the byte limit",
       record(std::string(origin_record_max_bytes, '#') + "\r\n" + deep), false},
      {"a line past the line limit", record(std::string(origin_record_max_lines, '\n') + deep), false},
      {"the last line of the line limit", record(std::string(origin_record_max_lines - 1, '\n') + deep), true},
      {"a line longer than a line may be",
       record("F\tDEEP.COM\t/UP/GAME.ZIP\t\t" + std::string(origin_line_max, 'a') + "\tstored\t1\r\n"), false},
      {"a last line cut short", record(deep.substr(0, deep.size() - 2)), false},
      {"a last line without its CR", record(deep.substr(0, deep.size() - 2) + "\n"), true},
      {"a line between garbage", record("garbage\r\n\t\t\r\n" + deep + "more garbage"), true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.why);
    origin_index index;
    index.read(r.text);
    EXPECT_EQ(index.chain("DEEP.COM"), r.named ? "GAME.ZIP > DEEP.COM" : "");
  }
}

TEST(OriginRecord, TheRunAppendsItsOwnLineByDosPath) {
  temp_folder temp;
  dos_system dos(dos_settings_from_environment());
  ASSERT_TRUE(append_origin_line(dos, temp.root(), origin_copy_line("_UPL000.ZIP", "/up/GAME.ZIP")));
  ASSERT_TRUE(append_origin_line(dos, temp.root(), origin_copy_line("_SFX000.EXE", "/up/GAME.EXE")));
  // The first append creates the record with its magic line; the second adds its line alone, so
  // the magic stands there once.
  EXPECT_EQ(read_host_file(temp.path("_ORIGIN.TXT")),
            record("U\t_UPL000.ZIP\t/up/GAME.ZIP\r\nU\t_SFX000.EXE\t/up/GAME.EXE\r\n"));
  origin_index index;
  ASSERT_TRUE(index.read_folder(temp.root()));
  EXPECT_EQ(index.chain("_SFX000.EXE"), "GAME.EXE");
}

// The unpackers' record at the top of the scanned folder is read, never
// scanned nor reported; anything else of a like name is scanned as content.
TEST(OriginRecord, TheScannerNeverScansTheRecordItself) {
  // Only the exact upper-case name at the top of the scanned folder is exempt. The other two rows
  // differ in letter case or in folder, and so are scanned like any upload.
  const struct {
    const char* path;
    int code;
    const char* summary;
  } rows[] = {
      {"_ORIGIN.TXT", scan_exit_clean, "0 files scanned"},
      {"_origin.txt", scan_exit_found, "1 file scanned, 1 infected"},
      {"SUB/_ORIGIN.TXT", scan_exit_found, "1 file scanned, 1 infected"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.path);
    temp_folder temp;
    // The EICAR text sits in the member field, so scanning the record would give a hit. The clean
    // result of the first row thus proves that it was skipped.
    temp.write(std::string("UP/") + r.path, record("F\tA.COM\t/X.ZIP\t\t" + eicar() + "\tstored\t1\r\n"));
    scan_settings settings;
    settings.signatures = demo_signatures().string();
    scan_output output;
    EXPECT_EQ(scan_target(settings, temp.path("UP"), temp.path("SCAN.LOG"), output), r.code);
    EXPECT_NE(output.summary.find(r.summary), std::string::npos) << output.summary;
    // A.COM, the one name recorded, is not in the folder, so there is no chain to report.
    EXPECT_TRUE(output.chains.empty());
  }
}

}  // namespace
}  // namespace krondell::test
