// The upload itself is scanned as well as what came out of it, with the real
// unpackers and scanner: what no unpacker extracts (bytes before, after or
// beside a ZIP's entries, entries its end record does not count) and a file
// that only claims to be an archive never read as clean.
#include <gtest/gtest.h>

#include <string>

#include "hostile_board.h"
#include "support/fixtures.h"
#include "support/host_files.h"
#include "support/run_program.h"
#include "support/temp_folder.h"
#include "support/zip_builder.h"

namespace krondell::test {
namespace {

struct itself_case {
  const char* name;
  std::string host_name;
  std::string bytes;
  verdict expected;
};

const std::string clean_zip_text = make_zip({{"README.TXT", "nothing to see here"}});

std::string fixture(const std::string& name) { return read_host_file((test_fixtures() / name).string()); }

// The end record of a ZIP without a comment: its last 22 bytes.
std::size_t end_record_of(const std::string& zip) { return zip.size() - 22; }

// A ZIP whose end record counts one entry fewer than its directory holds.
std::string uncounted_last_entry() {
  std::string zip = make_zip({{"README.TXT", "clean"}, {"VIRUS.COM", eicar()}});
  const std::size_t end = end_record_of(zip);
  zip[end + 8] = 1;  // entries on this disk
  zip[end + 10] = 1;  // entries in all
  return zip;
}

// A second end record after the first, whose comment runs past the end of
// the file: readers that trust the last one see another archive.
std::string end_record_with_overlong_comment() {
  std::string zip = make_zip({{"VIRUS.COM", eicar()}});
  std::string second = zip.substr(end_record_of(zip));
  second[20] = 100;  // comment length, but no comment follows
  return zip + second;
}

TEST(UploadItself, ScannedAsTheScannerParsesIt) {
  const itself_case cases[] = {
      {"clean ZIP stays clean", "GAME.ZIP", clean_zip_text, verdict::clean},
      {"program before a clean ZIP", "GAME.ZIP", eicar() + clean_zip_text, verdict::possible_virus},
      {"program after a clean ZIP's end record", "GAME.ZIP", clean_zip_text + eicar(), verdict::possible_virus},
      {"end record counting fewer entries", "GAME.ZIP", uncounted_last_entry(), verdict::possible_virus},
      {"two end records, the last one's comment too long", "GAME.ZIP", end_record_with_overlong_comment(),
       verdict::possible_virus},
      {"a .ZIP that is no archive", "GAME.ZIP", eicar(), verdict::possible_virus},
      {"an .ARC that is no archive", "OLD.ARC", eicar(), verdict::possible_virus},
      {"a .ZIP that is no archive and holds nothing", "NOTHING.ZIP", "just text", verdict::unable},
      {"ZIP64 written to a pipe by Info-ZIP", "PIPE.ZIP", fixture("zip64/Z64PIPE.ZIP"), verdict::clean},
      {"ZIP64 of stored files", "STORED.ZIP", fixture("zip64/Z64STORE.ZIP"), verdict::clean},
      {"an encrypted member never reads clean", "SECRET.ZIP",
       make_encrypted_zip({{"README.TXT", "clean text"}}, "password"), verdict::possible_virus},
  };
  for (const itself_case& c : cases) {
    SCOPED_TRACE(c.name);
    board b;
    add_wrapped_real_tools(b);
    b.write_chain();
    b.write_dirs("C:\\UP\r\n");
    b.put("C:\\BBS\\SCANNED\\KRONDELL.001", "");
    b.put("C:\\UP\\" + c.host_name, c.bytes);
    const run_result result = b.run_after_title();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(sanitizer_reports(b), "");
    const verdict got = last_verdict(b.sysop_log(), "C:\\UP\\" + c.host_name);
    EXPECT_EQ(got, c.expected) << verdict_name(got) << "\n" << result.out;
    const bool recorded = b.log().find(c.host_name) != std::string::npos;
    EXPECT_EQ(recorded, c.expected != verdict::unable) << b.log();
  }
}

// Valid archives that were once refused read clean on a board: deflate
// whose data ends while the inflater still holds output, and ARC squeezed
// members of runs of one byte (both made at test time by Debian's tools).
TEST(UploadItself, ValidArchivesReadClean) {
  const temp_folder work("valid");
  const auto make = [&work](const std::string& line) {
    program_call call;
    call.program = "/bin/sh";
    call.arguments = {"-c", line};
    call.folder = work.root();
    call.out = output_to::discard();
    call.err = output_to::discard();
    return run_program(call).exit_code == 0;
  };
  struct valid_case {
    const char* name;
    const char* upload;
    const char* line;  // makes the upload in the work folder
  };
  const valid_case cases[] = {
      {"65,537 zero bytes deflated", "ZEROS.ZIP", "head -c 65537 /dev/zero > Z.BIN && zip -q ZEROS.ZIP Z.BIN"},
      {"1 MB of runs deflated", "RUNS.ZIP", "yes AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAB | head -c 1048577 > R.BIN && zip -q RUNS.ZIP R.BIN"},
      {"40,000 bytes of runs of one byte squeezed", "RUNS.ARC",
       "{ head -c 39990 /dev/zero | tr '\\0' A; printf BCDEFGHIJK; } > S.TXT && arc aq RUNS.ARC S.TXT"},
  };
  for (const valid_case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!make(c.line)) {
      std::cout << "skipped " << c.name << ": the tool to make it is missing\n";
      continue;
    }
    board b;
    add_wrapped_real_tools(b);
    b.write_chain();
    b.write_dirs("C:\\UP\r\n");
    b.put("C:\\BBS\\SCANNED\\KRONDELL.001", "");
    b.put(std::string("C:\\UP\\") + c.upload, read_host_file(work.path(c.upload)));
    const run_result result = b.run_after_title();
    const verdict got = last_verdict(b.sysop_log(), std::string("C:\\UP\\") + c.upload);
    EXPECT_EQ(got, verdict::clean) << verdict_name(got) << "\n" << result.out;
  }
}

}  // namespace
}  // namespace krondell::test
