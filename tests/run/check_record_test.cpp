// The check record: a line formatted, read back by the report's reader;
// names that need escapes; findings from a report block.
#include <gtest/gtest.h>

#include <string>

#include "check_record.h"
#include "check_report.h"

namespace krondell::test {
namespace {

TEST(CheckRecord, LineReadsBackWithItsFields) {
  check_record record;
  record.time = "2026-12-24T04:50:00Z";
  record.upload = "C:\\UP\\GAME\x82.ZIP";  // code page 437: e acute
  record.host_path = "/srv/bbs/up/ga\"me\n.zip";
  record.size = 1234;
  record.sha256 = std::string(64, 'a');
  record.verdict = "virus";
  record.findings = {{"GAME.ZIP > INNER.ARC > DEEP\x1B.COM", "Eicar-Test-Signature", false},
                     {"GAME.ZIP > SECRET.DOC", "encrypted", true}};
  record.unpacked = 3;
  record.seconds = 0.25;
  const std::string line = format_check_record(record);
  ASSERT_EQ(line.back(), '\n');
  EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line";
  const std::optional<check_record> parsed = parse_check_record(line);
  ASSERT_TRUE(parsed.has_value()) << line;
  // Read back as written, the DOS path's code page 437 in UTF-8.
  check_record expected = record;
  expected.upload = "C:\\UP\\GAME\xC3\xA9.ZIP";
  EXPECT_EQ(parsed->upload, expected.upload);
  EXPECT_EQ(parsed->host_path, record.host_path);
  EXPECT_EQ(parsed->size, record.size);
  EXPECT_EQ(parsed->sha256, record.sha256);
  EXPECT_EQ(parsed->verdict, record.verdict);
  EXPECT_FALSE(parsed->engine.engine.has_value());
  EXPECT_EQ(parsed->quarantine, "");
  ASSERT_EQ(parsed->findings.size(), 2u);
  EXPECT_EQ(parsed->findings[0].chain, "GAME.ZIP > INNER.ARC > DEEP\x1B.COM");
  EXPECT_TRUE(parsed->findings[1].evidence);
  EXPECT_EQ(parsed->unpacked, 3u);
  EXPECT_DOUBLE_EQ(parsed->seconds, 0.25);
  for (const char* damaged : {"", "{", "[1,2]", "{\"upload\":}", "not json"})
    EXPECT_FALSE(parse_check_record(damaged).has_value()) << damaged;
  EXPECT_EQ(line.find('\x1B'), std::string::npos) << "control bytes are escaped";
}

TEST(CheckRecord, FindingsFromTheReport) {
  const std::string plain =
      "SCAN C:\\WORK: 2 files scanned, 1 infected, 1 incomplete unpacks, 0 errors: FOUND\r\n"
      "FOUND C:\\WORK\\DEEP.COM: Eicar-Test-Signature\r\n"
      "INCOMPLETE UNPACK C:\\WORK\\_INCMPL.000: archive C:\\UP\\GAME.ZIP, member S.DOC, reason encrypted\r\n";
  const auto found = parse_findings(plain);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].chain, "C:\\WORK\\DEEP.COM");
  EXPECT_FALSE(found[0].evidence);
  EXPECT_TRUE(found[1].evidence);
  const std::string chained = plain + "FOUND GAME.ZIP > INNER.ARC > DEEP.COM: Eicar-Test-Signature\r\n"
                                      "INCOMPLETE GAME.ZIP > S.DOC: encrypted\r\n";
  const auto chains = parse_findings(chained);
  ASSERT_EQ(chains.size(), 2u) << "the chain lines, when the report has them";
  EXPECT_EQ(chains[0].chain, "GAME.ZIP > INNER.ARC > DEEP.COM");
  EXPECT_EQ(chains[1].name, "encrypted");
  check_outcome only_evidence;
  only_evidence.scan_went_ahead = true;
  only_evidence.scan_status = 1;
  EXPECT_EQ(record_verdict(only_evidence, {chains[1]}), "incomplete");
  EXPECT_EQ(record_verdict(only_evidence, chains), "virus");
}

// One line per infected file, where it sat deepest; the containers above
// it that the scanner also flagged, reading them whole, fold into it.
TEST(CheckRecord, FindingsAreShownOncePerInfectedFile) {
  const auto f = [](std::string chain, std::string name, bool evidence = false) {
    return finding{std::move(chain), std::move(name), evidence};
  };
  struct fold_case {
    const char* name;
    std::vector<finding> found;
    std::vector<std::string> shown;
  };
  const fold_case cases[] = {
      {"nested: the deepest, the upload said once",
       {f("N.ZIP > I.ARC > D.COM", "Eicar"), f("N.ZIP > I.ARC", "Eicar"), f("N.ZIP", "Eicar")},
       {"N.ZIP > I.ARC > D.COM: Eicar (also found in the upload as a whole)"}},
      {"two infected files, the upload once",
       {f("N.ZIP > A.COM", "Eicar"), f("N.ZIP > B.COM", "Eicar"), f("N.ZIP", "Eicar")},
       {"N.ZIP > A.COM: Eicar (also found in the upload as a whole)", "N.ZIP > B.COM: Eicar"}},
      {"another signature in the container stays",
       {f("N.ZIP > A.COM", "Eicar"), f("N.ZIP", "Other")},
       {"N.ZIP > A.COM: Eicar", "N.ZIP: Other"}},
      {"a name that merely starts the same is no container",
       {f("N.ZIP > AB.COM", "Eicar"), f("N.ZIP > A", "Eicar")},
       {"N.ZIP > AB.COM: Eicar", "N.ZIP > A: Eicar"}},
      {"evidence stays, one line each, and folds nothing",
       {f("N.ZIP > S.DOC", "encrypted", true), f("N.ZIP > T.DOC", "encrypted", true), f("N.ZIP", "Eicar")},
       {"N.ZIP > S.DOC: not unpacked, encrypted", "N.ZIP > T.DOC: not unpacked, encrypted", "N.ZIP: Eicar"}},
      {"a program found alone", {f("TOOL.COM", "Eicar")}, {"TOOL.COM: Eicar"}},
  };
  for (const fold_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> shown;
    for (const shown_finding& s : findings_to_show(c.found)) shown.push_back(finding_text(s));
    EXPECT_EQ(shown, c.shown);
  }
}

TEST(CheckRecord, EngineFromTheReport) {
  const engine_facts facts = parse_engine("SCAN ...\r\nEngine: libclamav 1.4.6, 8712345 signatures from /var/lib/clamav\r\n");
  ASSERT_TRUE(facts.engine.has_value());
  EXPECT_EQ(*facts.engine, "libclamav 1.4.6");
  EXPECT_EQ(facts.signatures, 8712345u);
  EXPECT_FALSE(parse_engine("no such line\r\n").engine.has_value());
}

TEST(CheckReport, TableAndCounts) {
  std::string records;
  for (const char* verdict : {"clean", "virus", "clean", "unpack-failed"}) {
    check_record record;
    record.time = "2026-12-24T04:50:00Z";
    record.upload = std::string("C:\\UP\\") + verdict + ".ZIP";
    record.verdict = verdict;
    if (std::string(verdict) == "virus") record.findings = {{"VIRUS.ZIP > X.COM", "Eicar", false}};
    records += format_check_record(record);
  }
  records += "not a record\n";
  const std::string report = format_check_report(records, 3);
  EXPECT_NE(report.find("checks: 2 (1 clean, 1 unpack-failed)"), std::string::npos) << report;
  EXPECT_NE(report.find("lines that are no record: 1"), std::string::npos) << report;
  EXPECT_EQ(report.find("VIRUS.ZIP"), std::string::npos) << "only the last 3 lines";
  EXPECT_NE(format_check_report(records, 10).find("  VIRUS.ZIP > X.COM: Eicar\n"), std::string::npos);
}

// An upload is shown as a DOS path with its drive, or as the host names it:
// a record of one whose folder DIRS.TXT named by its host path, from before
// such a folder was watched under its drive, names it by both separators.
TEST(CheckReport, UploadsShownWithTheirDriveOrByTheirHostPath) {
  struct shown_case {
    const char* name;
    std::string upload;
    std::string host_path;
    std::string shown;
  };
  const shown_case cases[] = {
      {"DOS path on a mapped drive", "C:\\UP\\GAME.ZIP", "/srv/bbs/UP/GAME.ZIP", "C:\\UP\\GAME.ZIP"},
      {"host path on a mapped drive", "C:\\SRV\\WWIV\\UP\\GAME.ZIP", "/srv/wwiv/up/game.zip",
       "C:\\SRV\\WWIV\\UP\\GAME.ZIP"},
      {"host path recorded without its drive", "/SRV/WWIV/UP\\GAME.ZIP", "/srv/wwiv/up/game.zip",
       "/srv/wwiv/up/game.zip"},
      {"upload given by its host path", "/srv/elsewhere/game.zip", "/srv/elsewhere/game.zip",
       "/srv/elsewhere/game.zip"},
      {"alias name", "C:\\UP\\MYCOOL~1.ZIP", "/srv/bbs/UP/My Cool Game.zip", "C:\\UP\\MYCOOL~1.ZIP"},
      {"no host path known", "/SRV/WWIV/UP\\GAME.ZIP", "", "/SRV/WWIV/UP\\GAME.ZIP"},
  };
  for (const shown_case& c : cases) {
    SCOPED_TRACE(c.name);
    check_record record;
    record.time = "2026-12-24T04:50:00Z";
    record.upload = c.upload;
    record.host_path = c.host_path;
    record.verdict = "clean";
    const std::string report = format_check_report(format_check_record(record), 1);
    EXPECT_NE(report.find("  clean          " + c.shown + "\n"), std::string::npos) << report;
  }
}

}  // namespace
}  // namespace krondell::test

namespace krondell::test {
namespace {

std::string record_line(const std::string& host_path, char digit, const std::string& verdict) {
  check_record record;
  record.time = "2026-12-24T04:50:00Z";
  record.upload = "C:\\UP\\A.ZIP";
  record.host_path = host_path;
  record.sha256 = std::string(64, digit);
  record.verdict = verdict;
  return format_check_record(record);
}

TEST(CheckRecord, TheLastRecordOfAnUploadIsFoundByItsHostPath) {
  const std::string odd = "/up/a \"quoted\"\\name.zip";
  const std::string records = record_line("/up/a.zip", '1', "clean") + record_line("/up/a.zip.bak", '2', "virus") +
                              record_line(odd, '3', "virus") + record_line("/up/a.zip", '4', "unpack-failed") +
                              record_line("/up/b.zip", '5', "clean");
  struct Case {
    std::string path;
    std::optional<recorded_check> want;
  };
  const Case cases[] = {
      {"/up/a.zip", recorded_check{std::string(64, '4'), "unpack-failed"}},
      {"/up/a.zip.bak", recorded_check{std::string(64, '2'), "virus"}},
      {odd, recorded_check{std::string(64, '3'), "virus"}},
      {"/up/b.zip", recorded_check{std::string(64, '5'), "clean"}},
      {"/up/c.zip", std::nullopt},
      {"/up/a", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(last_record_of(records, c.path), c.want);
  }
  // A record cut short names nothing; one of no digest neither.
  const std::string whole = record_line("/up/d.zip", '6', "clean");
  EXPECT_FALSE(last_record_of(whole.substr(0, whole.find("sha256") + 20), "/up/d.zip"));
  check_record unchecked;
  unchecked.host_path = "/up/e.zip";
  unchecked.verdict = "unpack-failed";
  EXPECT_FALSE(last_record_of(format_check_record(unchecked), "/up/e.zip"));
}

}  // namespace
}  // namespace krondell::test
