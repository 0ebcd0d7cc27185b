// Finding the self-extractor's text through the moving 24-byte window.
#include <gtest/gtest.h>

#include <string>

#include "sfx_signature.h"
#include "support/unit_support.h"

namespace krondell::test {
namespace {

// Writes small files to the host side of a DOS drive and checks whether the search finds a 20-byte
// text in them. The outcome depends on what precedes the text as well as on its presence, so the
// cases vary its position, the file's length and the bytes ahead of it.
const std::string signature = std::string("Self-Extract ") + "Utility";  // 20 bytes

std::string zeros(std::size_t count) { return std::string(count, '\0'); }
std::string filler(std::size_t count) { return std::string(count, 'M'); }

TEST(SfxSignature, Table) {
  struct sfx_case {
    const char* name;
    std::string bytes;
    bool found;
  };
  // A text with at least 24 bytes from its start to the file's end is found whatever precedes it.
  // Nearer the end, a zero byte ahead of it in the last window hides it: 4 zeros and the text
  // fail, but 4 more bytes after it make a full window at offset 4.
  const sfx_case cases[] = {
      {"at the very start", signature + filler(100), true},
      {"in the middle after zero bytes", zeros(500) + signature + zeros(500), true},
      {"within the last 23 bytes after zero bytes", zeros(100) + signature + "ab", false},
      {"within the last 23 bytes after non-zero bytes", filler(100) + signature + "ab", true},
      {"at the very end after non-zero bytes", filler(100) + signature, true},
      {"without the y", filler(50) + signature.substr(0, 19) + filler(50), false},
      {"shorter than 24 bytes", signature, true},
      {"shorter than 24 bytes after a zero byte", zeros(1) + signature, false},
      {"24 bytes: 4 zero bytes then the text", zeros(4) + signature, false},
      {"24 bytes: 4 non-zero bytes then the text", filler(4) + signature, true},
      {"28 bytes: 4 zero bytes, the text, 4 bytes", zeros(4) + signature + "abcd", true},
      {"empty file", "", false},
      {"nothing like it", filler(4000), false},
  };
  unit_run run;
  const std::string composed = sfx_signature();
  ASSERT_EQ(composed, signature);
  for (const sfx_case& c : cases) {
    SCOPED_TRACE(c.name);
    write_host_file(run.drive + "/PACK.EXE", c.bytes);
    // Each case rewrites the same path from the host side, so remembered listings are dropped
    // before the search.
    run.dos->listings().forget_all_folders();
    EXPECT_EQ(find_sfx_signature(*run.dos, "C:\\PACK.EXE", composed), c.found);
  }
  // A file that cannot be found counts as no match.
  EXPECT_FALSE(find_sfx_signature(*run.dos, "C:\\MISSING.EXE", composed));
}

}  // namespace
}  // namespace krondell::test
