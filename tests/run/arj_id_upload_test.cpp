// Uploads that open with, or hold, ARJ's two id bytes but no ARJ: each is
// checked as the plain file or program it is, scanned and recorded, never
// sent to an unpacker.
#include <gtest/gtest.h>

#include <string>

#include "support/board.h"

namespace krondell::test {
namespace {

const std::string scan_of_work = "SCAN C:\\WORK /REPORT C:\\BBS\\SCANNED\\SCANNED.TXT\n";

// 60 EA, a plausible header size and bytes that are no header.
std::string arj_id_before_junk() {
  std::string bytes("\x60\xea\x28\x00", 4);
  for (int i = 0; i < 200; ++i) bytes.push_back(static_cast<char>(i * 37 + 11));
  return bytes;
}

TEST(ArjIdUpload, NoArjBehindTheIdIsCheckedAsItself) {
  struct upload_case {
    const char* name;
    const char* upload;
    std::string bytes;
    const char* copy;  // the upload's copy the scanner sees
  };
  const upload_case cases[] = {
      {"a text that opens with the id", "C:\\UP\\NOTES.DAT",
       "\x60\xea" "Dear sysop, here is the file list you asked for.\r\n", "_UPL000.DAT"},
      {"junk behind the id and a plausible size", "C:\\UP\\DATA.BIN", arj_id_before_junk(), "_UPL000.BIN"},
      {"a program holding the id and junk", "C:\\UP\\TOOL.EXE", "MZ" + std::string(600, '\x90') + arj_id_before_junk(),
       "_UPL000.EXE"},
  };
  for (const upload_case& c : cases) {
    SCOPED_TRACE(c.name);
    board b;
    b.add_real_tools();
    b.add_fake_tools();
    b.write_chain();
    b.write_dirs("C:\\UP\n");
    b.put("C:\\BBS\\SCANNED\\KRONDELL.001", "");
    b.mkdir("C:\\WORK");
    b.put(c.upload, c.bytes);
    run_options options;
    options.arguments = {"C:\\WORK", "C:\\BBS"};
    b.run_after_title(options);
    EXPECT_EQ(b.calls(), scan_of_work);
    EXPECT_NE(b.scanner_saw().find(std::string(c.copy) + " "), std::string::npos) << b.scanner_saw();
    EXPECT_EQ(b.log(), std::string(c.upload) + "\r\n");
    EXPECT_EQ(b.sysop_log().find("unable to decompress"), std::string::npos) << b.sysop_log();
  }
}

}  // namespace
}  // namespace krondell::test
