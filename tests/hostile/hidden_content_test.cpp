// Uploads that hold what their first bytes do not say, checked on a board
// with the real tools: files encoded in text (uuencoded, xxencoded, GNU
// base64, MIME attachments) whatever the text is named, each decoded file
// checked as a member with where it stood in the text; archives after
// anything (a stub that is no MZ program, a disk image), made at test time
// with Debian's archivers, each found where its checked header stands,
// every one of them when there are more.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "hostile_board.h"
#include "support/fixtures.h"
#include "support/host_files.h"
#include "support/squeeze_builder.h"
#include "support/text_encoders.h"
#include "support/zip_builder.h"

namespace krondell::test {
namespace {

struct checked {
  verdict got = verdict::none;
  std::string sysop_log;
  std::string record;  // KRONDELL.JSONL
};

checked check_upload(const std::string& upload, const std::string& bytes) {
  board b;
  add_wrapped_real_tools(b);
  b.write_chain();
  b.write_dirs("C:\\UP\r\n");
  b.put("C:\\BBS\\SCANNED\\KRONDELL.001", "");
  b.put("C:\\UP\\" + upload, bytes);
  const run_result result = b.run_after_title();
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(sanitizer_reports(b), "");
  const std::string log = b.sysop_log();
  return {last_verdict(log, "C:\\UP\\" + upload), log, read_host_file(b.host("C:\\BBS\\SCANNED\\KRONDELL.JSONL"))};
}

TEST(HiddenContent, FilesEncodedInText) {
  const std::string virus = eicar();
  const std::string clean = "a clean program\r\n";
  const std::string zip = make_zip({{"INNER.COM", virus}});
  struct row {
    const char* what;
    const char* upload;
    std::string text;
    verdict want;
    const char* chain;  // the finding's line in the sysop's block, when one
  };
  const row rows[] = {
      {"one line of text, then a uuencoded file", "NOTES.TXT",
       "Here it is.\r\n" + uuencoded("EICAR.COM", virus, "\r\n"), verdict::possible_virus,
       "NOTES.TXT > uuencoded at line 2 > EICAR.COM"},
      {"after mail headers", "MAIL.MSG", "From: a@example.org\nSubject: game\n\n" + uuencoded("GAME.COM", virus),
       verdict::possible_virus, "MAIL.MSG > uuencoded at line 4 > GAME.COM"},
      {"a MIME attachment, no extension", "LETTER", mime_mail("EICAR.COM", virus), verdict::possible_virus,
       "LETTER > MIME base64 at line 18 > EICAR.COM"},
      {"xxencoded", "XX.TXT", "see below\n" + xxencoded("EICAR.COM", virus), verdict::possible_virus,
       "XX.TXT > xxencoded at line 2 > EICAR.COM"},
      {"begin-base64", "B64.TXT", "see below\n" + begin_base64("EICAR.COM", virus), verdict::possible_virus,
       "B64.TXT > base64 at line 2 > EICAR.COM"},
      {"a uuencoded ZIP, its member checked in turn", "ZIP.TXT", "zip follows\n" + uuencoded("GAME.ZIP", zip),
       verdict::possible_virus, "ZIP.TXT > uuencoded at line 2 > GAME.ZIP > INNER.COM"},
      {"a clean uuencoded file", "CLEAN.TXT", "text\n" + uuencoded("CLEAN.COM", clean), verdict::clean, nullptr},
      {"a text that only mentions begin 644", "HOWTO.TXT", "Write\nbegin 644 FILE.COM\nthen the lines.\n",
       verdict::clean, nullptr},
      {"a .UUE that is only text", "README.UUE", "begin the game by typing GO\n", verdict::clean, nullptr},
      {"a uuencoded file cut short never reads clean", "PART1.TXT",
       "part 1 of 2\n" + uuencoded("CLEAN.COM", std::string(200, 'c')).substr(0, 120), verdict::possible_virus,
       nullptr},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    const checked result = check_upload(r.upload, r.text);
    EXPECT_EQ(result.got, r.want) << verdict_name(result.got) << "\n" << result.sysop_log;
    if (r.chain != nullptr) {
      EXPECT_NE(result.sysop_log.find(r.chain), std::string::npos) << result.sysop_log;
    }
  }
}

// A text inside an archive is looked into as well.
TEST(HiddenContent, EncodedTextInsideAnArchive) {
  const std::string zip = make_zip({{"README.TXT", "read me\n" + uuencoded("EICAR.COM", eicar())}});
  const checked result = check_upload("GAME.ZIP", zip);
  EXPECT_EQ(result.got, verdict::possible_virus) << result.sysop_log;
  EXPECT_NE(result.sysop_log.find("GAME.ZIP > README.TXT > uuencoded at line 2 > EICAR.COM"), std::string::npos)
      << result.sysop_log;
}

// An archive after 128,000 bytes of anything, or at the end of a big
// file, is unpacked and its members checked; the chain says where it sat.
TEST(HiddenContent, ArchivesAfterAnything) {
  struct archiver {
    const char* kind;
    const char* line;
    const char* archive;
  };
  const archiver archivers[] = {
      {"LZH", "lha a GAME.LZH MEMBER.COM", "GAME.LZH"},      {"7Z", "7z a -bd GAME.7Z MEMBER.COM", "GAME.7Z"},
      {"CAB", "gcab -c -z GAME.CAB MEMBER.COM", "GAME.CAB"}, {"ARJ", "arj a -y GAME.ARJ MEMBER.COM", "GAME.ARJ"},
      {"ZIP", "zip -q GAME.ZIP MEMBER.COM", "GAME.ZIP"},
  };
  const std::string boot(128000, '\xf6');  // a formatted disk's filler, no MZ
  for (const archiver& a : archivers) {
    SCOPED_TRACE(a.kind);
    const std::string infected = made_with(a.line, a.archive, eicar());
    if (infected.empty()) {
      std::cout << "skipped " << a.kind << ": its archiver is not installed\n";
      continue;
    }
    const checked disk = check_upload("DISK.IMG", boot + infected + std::string(4096, '\0'));
    EXPECT_EQ(disk.got, verdict::possible_virus) << disk.sysop_log;
    if (std::string(a.kind) != "ZIP") {  // PKUNZIP takes a ZIP after anything as a self-extractor's
      std::string shown = disk.sysop_log;
      for (char& ch : shown) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      EXPECT_NE(shown.find(std::string("DISK.IMG > ") + a.kind + " AT BYTE 128000 > MEMBER.COM"), std::string::npos)
          << disk.sysop_log;
    }
    const std::string clean = made_with(a.line, a.archive, "a clean program\r\n");
    EXPECT_EQ(check_upload("DISK.IMG", boot + clean).got, verdict::clean);
    // At the end of a file of 3 MiB, past the first MiB.
    EXPECT_EQ(check_upload("BIG.DAT", std::string(3u << 20, ' ') + infected).got, verdict::possible_virus);
  }
  // A RAR (no RAR writer here: a fixture) behind a stub that is no MZ
  // program: unpacked, its member counted in the record.
  const std::string rar = read_host_file(fixture_path("rar/la_rar.rar").string());
  ASSERT_FALSE(rar.empty());
  const checked sfx = check_upload("SETUP.EXE", "ZM" + std::string(127998, '\x01') + rar);
  EXPECT_EQ(sfx.got, verdict::clean) << sfx.sysop_log;
  EXPECT_EQ(sfx.record.find("\"unpacked\":0"), std::string::npos) << sfx.record;
}

// A disk image that hides a clean archive and then one holding a virus:
// both are unpacked, and the chain names the second and where it sat.
TEST(HiddenContent, EveryArchiveHiddenInAnUpload) {
  const std::string clean = read_host_file(fixture_path("7z/7Z_COPY.7z").string());
  ASSERT_FALSE(clean.empty());
  struct second {
    const char* kind;
    std::string archive;
    std::string after;  // a ZIP's end record ends the file
  };
  const second seconds[] = {
      {"ZIP", make_zip({{"MEMBER.COM", eicar()}}), ""},
      {"7Z", made_with("7z a -bd GAME.7Z MEMBER.COM", "GAME.7Z", eicar()), std::string(4096, '\0')},
  };
  const std::string boot(128000, '\xf6');
  for (const second& s : seconds) {
    SCOPED_TRACE(s.kind);
    if (s.archive.empty()) {
      std::cout << "skipped " << s.kind << ": its archiver is not installed\n";
      continue;
    }
    const std::string first = boot + clean + std::string(70000, '\xf6');
    const checked disk = check_upload("DISK.IMG", first + s.archive + s.after);
    EXPECT_EQ(disk.got, verdict::possible_virus) << disk.sysop_log;
    std::string shown = disk.sysop_log;
    for (char& ch : shown) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    const std::string chain =
        "DISK.IMG > " + std::string(s.kind) + " AT BYTE " + std::to_string(first.size()) + " > MEMBER.COM";
    EXPECT_NE(shown.find(chain), std::string::npos) << disk.sysop_log;
  }
}

// CP/M's Squeezed files, by their .?Q? name or by a header that checks,
// decoded through ARC's unsqueeze with their checksum checked.
TEST(HiddenContent, SqueezedFiles) {
  const std::string infected = squeezed("EICAR.COM", eicar());
  std::string wrong_sum = squeezed("README.DOC", "a clean text\r\n");
  wrong_sum[2] = static_cast<char>(wrong_sum[2] ^ 1);
  struct row {
    const char* upload;
    std::string bytes;
    verdict want;
    const char* chain;
  };
  const row rows[] = {
      {"EICAR.CQM", infected, verdict::possible_virus, "EICAR.CQM > EICAR.COM"},
      {"ANY.DAT", infected, verdict::possible_virus, "ANY.DAT > EICAR.COM"},
      {"README.DQC", squeezed("README.DOC", "a clean text\r\n"), verdict::clean, nullptr},
      {"README.DQC", wrong_sum, verdict::unable, nullptr},
      {"QUERY.SQL", "SELECT * FROM files;\r\n", verdict::clean, nullptr},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.upload);
    const checked result = check_upload(r.upload, r.bytes);
    EXPECT_EQ(result.got, r.want) << result.sysop_log;
    if (r.chain != nullptr) {
      EXPECT_NE(result.sysop_log.find(r.chain), std::string::npos) << result.sysop_log;
    }
  }
}

// Marks alone, in a program or a picture, are no archive: the file is
// scanned as itself and reads clean.
TEST(HiddenContent, MarksAloneAreNoArchive) {
  const std::string marks = std::string("Rar!\x1a\x07\x00", 7) + "7z\xbc\xaf\x27\x1c" + std::string("MSCF\0\0\0\0", 8) +
                            "\x30\x55-lh5-" + std::string("PK\x05\x06", 4) + std::string(18, '\0');
  EXPECT_EQ(check_upload("UNRAR.EXE", "MZ" + std::string(5000, '\x90') + marks + std::string(5000, '\x90')).got,
            verdict::clean);
  EXPECT_EQ(check_upload("PHOTO.GIF", "GIF89a" + std::string(200000, '\x11') + marks).got, verdict::clean);
}

}  // namespace
}  // namespace krondell::test
