// Standard output as the program writes it: CP437 on a UTF-8 terminal,
// bytes unchanged and buffered to files and pipes.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "console.h"

namespace krondell {
namespace {

// A device that keeps what reached it: what has been written so far.
class pipe_end {
public:
  console_device writer() const {
    return [bytes = bytes_](std::string_view written) { bytes->append(written); };
  }
  std::string take() {
    std::string text;
    text.swap(*bytes_);
    return text;
  }

private:
  std::shared_ptr<std::string> bytes_ = std::make_shared<std::string>();
};

TEST(console_output, utf8_terminal_shows_code_page_437) {
  const struct {
    std::string written;
    std::string shown;
  } cases[] = {
      {"plain ascii\n", "plain ascii\n"},
      {"caf\xC3\xA9 \xE2\x95\x94", "caf\xC3\xA9 \xE2\x95\x94"},  // valid UTF-8 passes
      {"\xC9\xCD\xBB", "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97"},  // ╔═╗
      {"a\xB0z", "a\xE2\x96\x91z"},                               // ░
      {"\x80\xFF", "\xC3\x87\xC2\xA0"},                            // Ç, no-break space
      {"\xC3", "\xE2\x94\x9C"},                                    // a lone lead byte: ├
      {"\xC0\x80", "\xE2\x94\x94\xC3\x87"},                        // overlong: └Ç
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.written));
    pipe_end pipe;
    console out(pipe.writer(), true, true);
    out.write(c.written);
    EXPECT_EQ(pipe.take(), c.shown);  // at once, no flush needed
  }
}

TEST(console_output, each_write_is_judged_alone) {
  pipe_end pipe;
  console out(pipe.writer(), true, true);
  out.write("\xE2\x95");  // half a character: CP437 bytes
  out.write("\x94");
  EXPECT_EQ(pipe.take(), "\xCE\x93\xC3\xB2\xC3\xB6");  // Γò ö
  out.put('\xC9');
  EXPECT_EQ(pipe.take(), "\xE2\x95\x94");
  out.console_put('\xCD');
  EXPECT_EQ(pipe.take(), "\xE2\x95\x90");
}

TEST(console_output, other_terminal_gets_bytes) {
  pipe_end pipe;
  console out(pipe.writer(), true, false);
  out.write("\xC9\xCD\xBB\n");
  EXPECT_EQ(pipe.take(), "\xC9\xCD\xBB\n");
  out.console_put('\xC9');
  EXPECT_EQ(pipe.take(), "\xC9");
}

TEST(console_output, pipe_is_buffered_until_flush) {
  pipe_end pipe;
  console out(pipe.writer(), false, true);
  out.write("\xC9\xCD");
  out.printf("%d %s\n", 42, "x");
  out.put('!');
  EXPECT_EQ(pipe.take(), "");
  out.flush();
  EXPECT_EQ(pipe.take(), "\xC9\xCD" "42 x\n!");
  out.flush();
  EXPECT_EQ(pipe.take(), "");
}

TEST(console_output, console_put_flushes_first) {
  pipe_end pipe;
  console out(pipe.writer(), false, false);
  out.write("ab");
  out.console_put('c');
  EXPECT_EQ(pipe.take(), "abc");
  out.write("d");
  EXPECT_EQ(pipe.take(), "");
}

TEST(console_output, destruction_flushes) {
  pipe_end pipe;
  {
    console out(pipe.writer(), false, false);
    out.write("kept");
  }
  EXPECT_EQ(pipe.take(), "kept");
}

TEST(console_output, long_printf_is_whole) {
  pipe_end pipe;
  console out(pipe.writer(), false, false);
  const std::string long_text(3000, 'q');
  out.printf("[%s]", long_text.c_str());
  out.flush();
  EXPECT_EQ(pipe.take(), "[" + long_text + "]");
}

TEST(console_output, cp437_table) {
  const struct {
    unsigned char byte;
    const char* utf8;
  } cases[] = {{0x41, "A"}, {0x80, "\xC3\x87"}, {0x9E, "\xE2\x82\xA7"}, {0xC9, "\xE2\x95\x94"},
               {0xDB, "\xE2\x96\x88"}, {0xE1, "\xC3\x9F"}, {0xFE, "\xE2\x96\xA0"}, {0xFF, "\xC2\xA0"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.byte));
    EXPECT_EQ(cp437_to_utf8(c.byte), c.utf8);
  }
}

TEST(console_output, utf8_validity) {
  const struct {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"abc", true},
      {"\xC3\xA9", true},
      {"\xE2\x95\x94", true},
      {"\xF0\x9F\x98\x80", true},
      {"\xF4\x8F\xBF\xBF", true},
      {"\xC3", false},
      {"\xE2\x95", false},
      {"\xC0\x80", false},          // overlong
      {"\xE0\x80\x80", false},      // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\x80", false},
      {"a\xC3(", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
  }
}

// Every message ends its line: one that leaves it open ("Reading
// directories ...") is ended by whatever comes next, unless that starts a
// line itself; a line it never left open is never ended twice.
TEST(console_output, a_line_left_open_is_ended_by_the_next_message) {
  const struct {
    const char* name;
    std::function<void(console&)> writes;
    std::string want;
  } cases[] = {
      {"then a message",
       [](console& out) {
         out.write_open("Reading directories ...");
         out.write("C:\\UP\\A is not a file\n");
       },
       "Reading directories ...\nC:\\UP\\A is not a file\n"},
      {"then printf",
       [](console& out) {
         out.write_open("Reading directories ...");
         out.printf("%d found\n", 2);
       },
       "Reading directories ...\n2 found\n"},
      {"then a line end of its own",
       [](console& out) {
         out.write_open("Reading directories ...");
         out.write("\n1 of 1\n");
       },
       "Reading directories ...\n1 of 1\n"},
      {"then a character",
       [](console& out) {
         out.write_open("2");
         out.put('x');
       },
       "2\nx"},
      {"then a direct character",
       [](console& out) {
         out.write_open("2");
         out.console_put('x');
       },
       "2\nx"},
      {"ended for another program",
       [](console& out) {
         out.write_open("2");
         out.end_line();
         out.end_line();
       },
       "2\n"},
      {"ended by its own text",
       [](console& out) {
         out.write_open("done\n");
         out.write("next\n");
       },
       "done\nnext\n"},
      {"plain writes run on as written",
       [](console& out) {
         out.write("Updating ");
         out.write("...\n");
         out.end_line();
       },
       "Updating ...\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool terminal : {false, true}) {
      pipe_end pipe;
      {
        console out(pipe.writer(), terminal, false);
        c.writes(out);
      }
      EXPECT_EQ(pipe.take(), c.want);
    }
  }
}

TEST(console_output, host_text_in_code_page_437_for_a_dos_file) {
  const struct {
    std::string utf8;
    std::string cp437;
  } cases[] = {
      {"C:\\UP\\GAME.ZIP", "C:\\UP\\GAME.ZIP"},
      {"Caf\xC3\xA9.zip", "Caf\x82.zip"},                // é
      {"\xC3\x87\xC2\xA0\xE2\x95\x94", "\x80\xFF\xC9"},  // Ç, no-break space, ╔
      {"\xE2\x82\xAC.zip", "<U+20AC>.zip"},              // € is not in CP437
      {"\xF0\x9F\x98\x80", "<U+1F600>"},
      {"caf\xE9.zip", "caf<E9>.zip"},                // Latin-1, no UTF-8
      {"two\nlines\r\x7F", "two<0A>lines<0D><7F>"},  // no name breaks a line
      {"\xE2\x95", "<E2><95>"},                      // cut short
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.utf8));
    EXPECT_EQ(utf8_to_cp437(c.utf8), c.cp437);
  }
}

}  // namespace
}  // namespace krondell
