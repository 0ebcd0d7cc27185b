// Encoded files inside text: where each part is found, what it decodes
// to, what is no part; the decoded bytes compared with sharutils'
// uudecode and coreutils' base64 where they are installed; a text of
// many megabytes read once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/host_files.h"
#include "support/run_program.h"
#include "support/temp_folder.h"
#include "support/text_encoders.h"
#include "text_parts.h"

namespace krondell {
namespace {

using test::base64_lines;
using test::begin_base64;
using test::mime_mail;
using test::uuencoded;
using test::xxencoded;

// Counts every byte a reader asks for.
class counting_source : public random_source {
public:
  // Only a reference is kept, so the text must outlive the source, and offsets found through it
  // hold only while the text stays as it is.
  explicit counting_source(const std::string& text) : text_(text) {}
  // Adds what was delivered, not the size of the buffer, so a short read at the end of the text
  // does not push the total past text.size(). Bytes read twice count twice, which is how a second
  // pass over the text shows.
  std::size_t read_at(std::uint64_t offset, std::uint8_t* buffer, std::size_t size) override {
    memory_source memory(reinterpret_cast<const std::uint8_t*>(text_.data()), text_.size());
    const std::size_t got = memory.read_at(offset, buffer, size);
    read_ += got;
    return got;
  }
  std::uint64_t size() const override { return text_.size(); }
  std::uint64_t bytes_read() const { return read_; }

private:
  const std::string& text_;
  std::uint64_t read_ = 0;
};

// Gathers all that a decoder writes. It never refuses a write, so a status other than ok cannot
// come from the output side.
class string_output : public byte_output {
public:
  bool write(const std::uint8_t* data, std::size_t size) override {
    text.append(reinterpret_cast<const char*>(data), size);
    return true;
  }
  std::string text;
};

// A part as it was found, with what decoding it gave; the status starts as corrupt, so ok has to
// come from the decoder.
struct decoded {
  text_part part;
  std::string data;
  decode_status status = decode_status::corrupt;
};

// Runs both passes over one source: the search gives the parts, then each is decoded by itself
// into a fresh output. A part that fails is kept with its status and whatever was written before
// it failed.
std::vector<decoded> decode_all(const std::string& text) {
  memory_source source(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  std::vector<decoded> out;
  // The loop binds to a member of the returned temporary, which keeps the whole result alive until
  // the loop ends.
  for (const text_part& part : find_text_parts(source).parts) {
    string_output data;
    const decode_status status = decode_text_part(source, part, data);
    out.push_back({part, data.text, status});
  }
  return out;
}

// Bytes that are the same on every run. With seed 1, byte 0 is 7, byte 1 is 131 + 7 = 138, and
// byte 32 is 4192 + 7 + 1 = 4200, or 104 in eight bits. The i >> 5 term keeps the bytes from
// simply repeating after 256.
std::string payload(std::size_t size, unsigned seed) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 5)) & 0xff);
  return data;
}

struct part_want {
  text_encoding encoding;
  bool mime;
  std::string name;
  // Counted from 1. For the begin forms it is the begin line itself; for a MIME part it is the
  // first line of the body, so two headers and a blank line give 4.
  std::uint64_t line;
  std::string data;
  // False when the text stops before the part's closing line; what was decoded up to there is
  // still expected.
  bool ended;
};

TEST(TextParts, FoundWhereverTheyStand) {
  const std::string game = payload(1000, 1);
  const std::string small = payload(46, 2);
  const std::string uu = uuencoded("GAME.EXE", game);
  struct row {
    const char* what;
    std::string text;
    std::vector<part_want> want;
  };
  // Some rows count characters. "begin 644 Z.BIN" with its newline is 16, and a full line of 45
  // bytes is a length character, 60 data characters and a newline, 62 in all, so the insert at 16
  // + 62 lands just after the first data line. In "#(" the '#' means three bytes and '(' is 8,
  // binary 001000; with the missing characters read as zeros that gives 0x20 0x00 0x00. Cutting
  // four characters off a block takes its end line, cutting six the zero-length line too.
  const std::vector<row> rows = {
      {"at the very start", uu, {{text_encoding::uuencode, false, "GAME.EXE", 1, game, true}}},
      {"after a line of text",
       "Here is the file.\n" + uu,
       {{text_encoding::uuencode, false, "GAME.EXE", 2, game, true}}},
      {"after mail headers, CR LF lines",
       "From: a@b\r\nSubject: game\r\n\r\nEnjoy\r\n\r\n" + uuencoded("GAME.EXE", game, "\r\n"),
       {{text_encoding::uuencode, false, "GAME.EXE", 6, game, true}}},
      {"two blocks and text between",
       "first\n" + uuencoded("A.COM", small) + "and then\n" + xxencoded("B.COM", game) + "bye\n",
       {{text_encoding::uuencode, false, "A.COM", 2, small, true},
        {text_encoding::xxencode, false, "B.COM", 8, game, true}}},
      {"xxencoded", "text\n" + xxencoded("X.BIN", small), {{text_encoding::xxencode, false, "X.BIN", 2, small, true}}},
      {"begin-base64",
       "note\n" + begin_base64("B64.BIN", game),
       {{text_encoding::base64, false, "B64.BIN", 2, game, true}}},
      {"a MIME attachment",
       mime_mail("EICAR.COM", small),
       {{text_encoding::base64, true, "EICAR.COM", 18, small, true}}},
      {"a MIME part with no name, LF lines",
       "Content-Type: application/octet-stream\nContent-Transfer-Encoding: BASE64\n\n" + base64_lines(game) + "\n",
       {{text_encoding::base64, true, "", 4, game, true}}},
      {"an empty file", "begin 644 EMPTY\n`\nend\n", {{text_encoding::uuencode, false, "EMPTY", 1, "", true}}},
      {"a name with spaces",
       uuencoded("My Game.exe", small),
       {{text_encoding::uuencode, false, "My Game.exe", 1, small, true}}},
      {"trailing spaces stripped by a mailer",  // the last line, 0x20 0x00 0x00, is "#(   " before
       uuencoded("Z.BIN", game.substr(0, 45)).insert(16 + 62, "#(\n"),
       {{text_encoding::uuencode, false, "Z.BIN", 1, game.substr(0, 45) + std::string("\x20\0\0", 3), true}}},
      {"no end line: cut short",
       "x\n" + uu.substr(0, uu.size() - 6),
       {{text_encoding::uuencode, false, "GAME.EXE", 2, game, false}}},
      {"a boundary after the zero-length line, no end line",  // "--Q" reads as uuencoded data
       uuencoded("A.COM", small).substr(0, uuencoded("A.COM", small).size() - 4) + "--Q\n",
       {{text_encoding::uuencode, false, "A.COM", 1, small, false}}},
      {"cut inside the data", uu.substr(0, 200), {{text_encoding::uuencode, false, "GAME.EXE", 1, "", false}}},
      {"a text that only mentions begin 644",
       "To send it, write\nbegin 644 FILE.COM\nas the first line, then the data.\n",
       {}},
      {"begin with no name or a bad mode", "begin 644\nM\nbegin 9x9 A\nM\nbegin  644  \n", {}},
      {"a base64 header with prose after it", "Content-Transfer-Encoding: base64\n\nThis is not base64 at all.\n", {}},
      {"no text at all", std::string(5000, '\0'), {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    const std::vector<decoded> got = decode_all(r.text);
    // This row is picked by its text, so the two strings must change together; its empty data is
    // not compared. Of the 200 characters the begin line takes 19, leaving 181: two full lines of
    // 62, which are 90 bytes, and 57 characters of a third. Only the 90 are certain, so only they
    // are checked exactly.
    if (std::string(r.what) == "cut inside the data") {
      ASSERT_EQ(got.size(), 1u);
      EXPECT_FALSE(got[0].part.ended);
      ASSERT_GE(got[0].data.size(), 90u);
      EXPECT_EQ(got[0].data.substr(0, 90), game.substr(0, 90)) << "what was there, decoded";
      continue;
    }
    // Stops here on a mismatch, since the loop indexes both lists. Rows that want no part are done
    // once this holds.
    ASSERT_EQ(got.size(), r.want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(got[i].part.encoding, r.want[i].encoding);
      EXPECT_EQ(got[i].part.mime, r.want[i].mime);
      EXPECT_EQ(got[i].part.name, r.want[i].name);
      EXPECT_EQ(got[i].part.line, r.want[i].line);
      EXPECT_EQ(got[i].part.ended, r.want[i].ended);
      // Holds for the parts cut short as well: a missing end shows in ended, not in the status.
      EXPECT_EQ(got[i].status, decode_status::ok);
      // The size was counted by the search, before anything was decoded, and must agree with what
      // decoding then writes.
      EXPECT_EQ(got[i].part.size, r.want[i].data.size());
      EXPECT_TRUE(got[i].data == r.want[i].data);
    }
  }
}

// Decoding reads only the part's own lines, and writes what the first
// pass counted; a part whose lines changed in between is refused.
TEST(TextParts, ChangedBetweenTheTwoReads) {
  std::string text = "hello\n" + uuencoded("A.BIN", payload(300, 3));
  memory_source before(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  const text_parts_found found = find_text_parts(before);
  ASSERT_EQ(found.parts.size(), 1u);
  // Overwriting one byte keeps every offset and the length as the search saw them, so only the
  // content differs. '~' is 0x7E, above the 0x20 to 0x60 that uuencode uses.
  text[found.parts[0].data_start + 3] = '~';  // no uuencode character
  memory_source after(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  string_output out;
  EXPECT_EQ(decode_text_part(after, found.parts[0], out), decode_status::corrupt);
}

TEST(TextParts, AtMostTheNumberAskedFor) {
  std::string text;
  for (int i = 0; i < 50; ++i) {
    std::string name = "F";
    name += std::to_string(i);
    text += uuencoded(name, "abc");
  }
  memory_source source(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  const text_parts_found found = find_text_parts(source, 10);
  EXPECT_EQ(found.parts.size(), 10u);
  EXPECT_TRUE(found.cut);
  // Exactly as many parts as the limit is not a cut; the flag means that more were there than were
  // returned.
  EXPECT_FALSE(find_text_parts(source, 50).cut);
}

// A large text costs one read of it: long lines, near misses of every
// form and real parts, each byte asked for once, and the parts' own
// lines once more to decode them.
TEST(TextParts, ALargeTextIsReadOnce) {
  std::string text;
  // About 3,100 characters a copy, so some 8,000 copies fill the 24 MiB. Each ends with a newline,
  // which lets the real part after them begin on a line of its own.
  const std::string near_misses =
      "begin 644 NOT.COM\nnothing here\nContent-Transfer-Encoding: base64\n\nnot base64 either\n" +
      std::string(3000, 'M') + "\nbegin-base64 644 X\n!!!!\n";
  while (text.size() < (24u << 20)) text += near_misses;
  const std::string part = uuencoded("REAL.BIN", payload(100000, 4));
  text += part;
  counting_source source(text);
  const text_parts_found found = find_text_parts(source);
  ASSERT_EQ(found.parts.size(), 1u);
  // An exact match: going back to look again after any near miss would make the total larger.
  EXPECT_EQ(source.bytes_read(), text.size());
  string_output out;
  EXPECT_EQ(decode_text_part(source, found.parts[0], out), decode_status::ok);
  // The count runs on from the search, so this leaves the decoder no more than the length of the
  // part itself.
  EXPECT_LE(source.bytes_read(), text.size() + part.size());
  EXPECT_EQ(out.text, payload(100000, 4));
}

// What uudecode (sharutils) and base64 (coreutils) make of the same texts.
TEST(TextParts, AsUudecodeAndBase64DecodeThem) {
  const test::temp_folder temp("text-parts");
  for (unsigned seed = 0; seed < 6; ++seed) {
    // The sizes are 1, 999, 1997, 2992, 3990 and 4988, which leave 1, 0, 2, 1, 0 and 2 when
    // divided by three, so each way the last group of three bytes can be filled comes up twice.
    const std::string data = payload(seed * 997 + seed % 3 + 1, seed);
    SCOPED_TRACE("payload " + std::to_string(data.size()));
    test::write_host_file(temp.path("IN.BIN"), data);
    struct form {
      const char* tool;
      std::vector<std::string> arguments;
      std::string text;
    };
    std::vector<form> forms;
    // The order matters: forms[0] below is the uuencoded text and forms[1] the base64 one made by
    // -m.
    for (const std::string& option : {std::string(), std::string("-m")}) {
      test::program_call encode;
      encode.program = "/bin/sh";
      encode.arguments = {"-c", "uuencode " + option + " IN.BIN OUT.BIN"};
      encode.folder = temp.root();
      encode.out = test::output_to::capture();
      const test::program_result encoded = test::run_program(encode);
      // The shell also gives a nonzero status when the program is not there; the skip leaves the
      // whole test, not just this round.
      if (encoded.exit_code != 0) GTEST_SKIP() << "no uuencode (sharutils)";
      forms.push_back({"uudecode", {"-o", "-"}, "Subject: x\n\n" + encoded.out});
    }
    const std::vector<decoded> ours_uu = decode_all(forms[0].text);
    const std::vector<decoded> ours_b64 = decode_all(forms[1].text);
    ASSERT_EQ(ours_uu.size(), 1u);
    ASSERT_EQ(ours_b64.size(), 1u);
    for (const auto& [form, ours] : {std::pair{forms[0], ours_uu[0]}, std::pair{forms[1], ours_b64[0]}}) {
      test::write_host_file(temp.path("TEXT.TXT"), form.text);
      test::program_call decode;
      decode.program = "/bin/sh";
      // The -o option overrides the name in the begin line, so the bytes come back through the
      // captured output and no OUT.BIN is written.
      decode.arguments = {"-c", "uudecode -o /dev/stdout TEXT.TXT"};
      decode.folder = temp.root();
      decode.out = test::output_to::capture();
      const test::program_result theirs = test::run_program(decode);
      // No skip here: uuencode has just run, and uudecode comes in the same package.
      ASSERT_EQ(theirs.exit_code, 0);
      EXPECT_TRUE(theirs.out == ours.data);
      EXPECT_TRUE(ours.data == data);
    }
    // A MIME part's body, as base64 -d reads it.
    const std::string mail = mime_mail("IN.BIN", data, "\n");
    const std::vector<decoded> ours_mime = decode_all(mail);
    ASSERT_EQ(ours_mime.size(), 1u);
    // base64 -d knows nothing of mail headers, so it is given the bare body, while our reader had
    // to find it inside the mail.
    test::write_host_file(temp.path("BODY.B64"), base64_lines(data) + "\n");
    test::program_call decode;
    decode.program = "/bin/sh";
    decode.arguments = {"-c", "base64 -d BODY.B64"};
    decode.folder = temp.root();
    decode.out = test::output_to::capture();
    const test::program_result theirs = test::run_program(decode);
    if (theirs.exit_code != 0) GTEST_SKIP() << "no base64 (coreutils)";
    EXPECT_TRUE(theirs.out == ours_mime[0].data);
  }
}

}  // namespace
}  // namespace krondell
