// Standard output as the program writes it: CP437 on a UTF-8 terminal,
// bytes unchanged and buffered to files and pipes.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace krondell
