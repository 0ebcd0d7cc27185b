// Uploads that hold what their first bytes do not say, checked on a board
// with the real tools: files encoded in text (uuencoded, xxencoded, GNU
// base64, MIME attachments) whatever the text is named, each decoded file
// checked as a member with where it stood in the text.
#include <gtest/gtest.h>

#include <string>

#include "hostile_board.h"
#include "support/text_encoders.h"
#include "support/zip_builder.h"

namespace krondell::test {
namespace {

struct checked {
  verdict got = verdict::none;
  std::string sysop_log;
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
  return {last_verdict(log, "C:\\UP\\" + upload), log};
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

}  // namespace
}  // namespace krondell::test
