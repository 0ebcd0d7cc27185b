// The verdict mode's pure parts: its arguments, the answer for each way a
// check can end, the answer file between the check and its guard, and the
// drives it adds for folders off the drive map.
#include <gtest/gtest.h>

#include "host_program.h"
#include "verdict.h"
#include "verdict_answer.h"

namespace krondell {
namespace {

// Each row with a request must parse to exactly those three fields, in the order file, chain
// folder, copy folder. Each row with nullopt must be refused. A lone "--" ends the options, so
// "--odd.zip" after it is a file name, while an unknown option, an empty file or folder word and a
// third plain word are refused.
TEST(VerdictRequest, TakesTheFileTheChainFolderAndTheCopyFolder) {
  struct Case {
    std::vector<std::string> words;
    std::optional<verdict_request> want;
  };
  const Case cases[] = {
      {{"/up/a.zip"}, verdict_request{"/up/a.zip", "", ""}},
      {{"/up/a.zip", "/bbs/chain"}, verdict_request{"/up/a.zip", "/bbs/chain", ""}},
      {{"--copy-infected", "/q", "/up/a.zip"}, verdict_request{"/up/a.zip", "", "/q"}},
      {{"--copy-infected", "/q", "/up/a.zip", "/bbs"}, verdict_request{"/up/a.zip", "/bbs", "/q"}},
      {{"--", "--odd.zip"}, verdict_request{"--odd.zip", "", ""}},
      {{}, std::nullopt},
      {{""}, std::nullopt},
      {{"/up/a.zip", "/bbs", "extra"}, std::nullopt},
      {{"--copy-infected"}, std::nullopt},
      {{"--copy-infected", "", "/up/a.zip"}, std::nullopt},
      {{"--quarantine", "/q", "/up/a.zip"}, std::nullopt},
  };
  for (const Case& c : cases) {
    // The row without words needs its own label, because front() on an empty vector is undefined.
    SCOPED_TRACE(c.words.empty() ? std::string("(none)") : c.words.front());
    std::string why;
    const std::optional<verdict_request> got = parse_verdict_request(c.words, why);
    EXPECT_EQ(got, c.want);
    // The reason is looked at only on a refusal, which must show the usage line whatever the
    // mistake was.
    if (!c.want) {
      EXPECT_NE(why.find("usage: krondell --verdict"), std::string::npos) << why;
    }
  }
}

// The chain runs from the upload inwards, its names joined by " > ". With evidence true, the name
// says why something could not be checked instead of naming a signature.
finding found(std::string chain, std::string name, bool evidence = false) {
  return finding{std::move(chain), std::move(name), evidence};
}

// A scan that went ahead with the given status and findings.
check_outcome scanned(int status, std::vector<finding> findings = {}) {
  // Flags not set here keep their defaults, so a test turns on just the one that it is about.
  check_outcome outcome;
  outcome.scan_went_ahead = true;
  outcome.unpacked = true;
  outcome.scan_status = status;
  outcome.findings = std::move(findings);
  return outcome;
}

// Status 0 goes with an OK line and status 1 with something found. Whatever leaves the upload
// unjudged gives status 2 with nothing in out and the reason in err. The chain's first name is
// replaced by the path asked about, so "G.ZIP > A.COM" comes out as "/up/g.zip > A.COM".
TEST(VerdictAnswer, SaysWhatClamscanWouldOrWhyThereIsNoVerdict) {
  // These start from a scanner status of 0, so they show that a clean scan alone does not yield a
  // clean answer.
  check_outcome changed = scanned(0);
  changed.changed_while_checked = true;
  check_outcome not_unpacked = scanned(0);
  not_unpacked.nothing_unpacked = true;
  check_outcome unpackable = scanned(0);
  unpackable.no_unpacker = true;
  check_outcome failed = scanned(2);
  failed.scan_failure = "clamd at 127.0.0.1:3310 did not answer in 10 s";
  check_outcome no_scan;
  // Two reasons at once must both be told in one line. No scan_failure is set, so the line ends at
  // the scanner status.
  check_outcome failed_unpacked = scanned(2);
  failed_unpacked.nothing_unpacked = true;
  struct Case {
    const char* name;
    check_outcome outcome;
    verdict_answer want;
  };
  const std::string eicar = "Eicar-Test-Signature";
  // The same signature along one chain, at X.COM, IN.ARC and G.ZIP, is told once at its deepest
  // place, while signatures in two sibling members are both told. A signature outranks evidence
  // beside it. Encryption and limit alerts named "Heuristics." count as not checked, even though
  // their evidence flag is false.
  const Case cases[] = {
      {"clean", scanned(0), {0, {"/up/g.zip: OK"}, {}}},
      {"found deepest, once",
       scanned(1, {found("G.ZIP > IN.ARC > X.COM", eicar), found("G.ZIP > IN.ARC", eicar), found("G.ZIP", eicar)}),
       {1, {"/up/g.zip > IN.ARC > X.COM: " + eicar + " FOUND"}, {}}},
      {"two signatures",
       scanned(1, {found("G.ZIP > A.COM", eicar), found("G.ZIP > B.EXE", "Win.Trojan.X")}),
       {1, {"/up/g.zip > A.COM: " + eicar + " FOUND", "/up/g.zip > B.EXE: Win.Trojan.X FOUND"}, {}}},
      {"a signature beside evidence",
       scanned(1, {found("G.ZIP > A.COM", eicar), found("G.ZIP > B.TXT", "encrypted", true)}),
       {1, {"/up/g.zip > A.COM: " + eicar + " FOUND"}, {}}},
      {"only evidence: encrypted",
       scanned(1, {found("G.ZIP > B.TXT", "encrypted", true)}),
       {2, {}, {"krondell: /up/g.zip: not checked: encrypted"}}},
      {"only ClamAV's alerts",
       scanned(1, {found("G.ZIP", "Heuristics.Encrypted.Zip"),
                   found("G.ZIP > BIG", "Heuristics.Limits.Exceeded.MaxFileSize")}),
       {2, {}, {"krondell: /up/g.zip: not checked: Heuristics.Encrypted.Zip; Heuristics.Limits.Exceeded.MaxFileSize"}}},
      {"found, nothing named",
       scanned(1),
       {1, {}, {"krondell: /up/g.zip: the scanner found what its report does not name"}}},
      {"changed", changed, {2, {}, {"krondell: /up/g.zip: it changed while it was checked"}}},
      {"nothing unpacked", not_unpacked, {2, {}, {"krondell: /up/g.zip: it could not be unpacked"}}},
      {"no unpacker", unpackable, {2, {}, {"krondell: /up/g.zip: of an archive kind nothing here unpacks"}}},
      {"scan failed",
       failed,
       {2,
        {},
        {"krondell: /up/g.zip: the scan could not be done (scanner status 2): clamd at 127.0.0.1:3310 did not answer "
         "in 10 s"}}},
      {"no scan", no_scan, {2, {}, {"krondell: /up/g.zip: it could not be unpacked"}}},
      {"nothing unpacked, scan failed",
       failed_unpacked,
       {2, {}, {"krondell: /up/g.zip: it could not be unpacked, and the scan could not be done (scanner status 2)"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(answer_for(c.outcome, "/up/g.zip"), c.want);
  }
}

TEST(VerdictAnswer, ClamscansLinesMatchTheSignatureRegexBoardsUse) {
  // ENiGMA's example signatureRegex, ^.*: (.+) FOUND$, takes the name even
  // when a member's name holds ": ".
  const verdict_answer answer =
      answer_for(scanned(1, {found("G.ZIP > a: b.com", "Eicar-Test-Signature")}), "/up/g.zip");
  // A fatal check, since front() on an empty vector is undefined.
  ASSERT_EQ(answer.out.size(), 1u);
  const std::string& line = answer.out.front();
  // Searching from the end does what the regex's greedy first part does. The line is "/up/g.zip >
  // a: b.com: Eicar-Test-Signature FOUND"; the first ": " would give "b.com: Eicar-Test-Signature
  // FOUND" as the rest.
  const std::size_t colon = line.rfind(": ");
  ASSERT_NE(colon, std::string::npos);
  EXPECT_EQ(line.substr(colon + 2), "Eicar-Test-Signature FOUND");
}

TEST(VerdictAnswerFile, ReadsBackWhatWasWrittenAndNothingCutShort) {
  const verdict_answer answer{
      1, {"/up/g.zip > X.COM: Eicar FOUND", "/up/g.zip > Y.COM: Other FOUND"}, {"krondell: a note"}};
  const std::string text = format_verdict_answer(answer);
  EXPECT_EQ(parse_verdict_answer(text), answer);
  // Tries each shorter beginning, from the empty text to the one lacking just the last character,
  // so a check that dies while writing cannot leave a part that reads as an answer.
  for (std::size_t cut = 0; cut < text.size(); ++cut) {
    SCOPED_TRACE(cut);
    EXPECT_FALSE(parse_verdict_answer(text.substr(0, cut)));
  }
  // The format goes by lines, so a line break within a path would split its entry in two. It is
  // written as "?" instead, which means such a path does not read back unchanged.
  const verdict_answer control{0, {"/up/a\nb.zip: OK"}, {}};
  EXPECT_EQ(parse_verdict_answer(format_verdict_answer(control))->out.front(), "/up/a?b.zip: OK");
  // A status outside the verdict's range and a line of an unknown kind are refused even though the
  // closing "end" is there.
  EXPECT_FALSE(parse_verdict_answer("KRONDELL-VERDICT 1\nstatus 5\nend\n"));
  EXPECT_FALSE(parse_verdict_answer("KRONDELL-VERDICT 1\nstatus 0\nsay hello\nend\n"));
}

// An answer counts only when the check exited by itself with the same status that the answer
// holds. Otherwise the result is status 2, so an upload is not passed on a clean answer from a
// check that then crashed.
TEST(VerdictGuard, PassesOnlyAnAnswerTheCheckExitedWith) {
  const std::string clean = format_verdict_answer({0, {"/up/g.zip: OK"}, {}});
  const std::string infected = format_verdict_answer({1, {"/up/g.zip > X.COM: Eicar FOUND"}, {}});
  using way = guarded_end::way;
  struct Case {
    const char* name;
    // Holds how the check ended, its exit status, and whether krondell had been asked to stop,
    // which adds words to the message.
    guarded_end end;
    std::string text;
    int want_status;
    std::string want_err;
  };
  const Case cases[] = {
      {"clean", {way::exited, 0, false}, clean, 0, ""},
      {"infected", {way::exited, 1, false}, infected, 1, ""},
      {"an answer the status belies",
       {way::exited, 0, false},
       infected,
       2,
       "krondell: /up/g.zip: its check ended with status 0 and no answer: not passed"},
      {"no answer",
       {way::exited, 0, false},
       "",
       2,
       "krondell: /up/g.zip: its check ended with status 0 and no answer: not passed"},
      {"killed",
       {way::signalled, 0, false},
       "",
       2,
       "krondell: /up/g.zip: its check was ended by a signal or a crash: not passed"},
      {"killed after its answer",
       {way::signalled, 0, false},
       clean,
       2,
       "krondell: /up/g.zip: its check was ended by a signal or a crash: not passed"},
      {"stopped",
       {way::signalled, 0, true},
       "",
       2,
       "krondell: /up/g.zip: its check was ended by a signal or a crash, after krondell was asked to stop: not passed"},
      {"never started",
       {way::not_started, 0, false},
       "",
       2,
       "krondell: /up/g.zip: its check could not be started: not passed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const verdict_answer got = guarded_answer(c.end, c.text, "/up/g.zip", {"Sorting ...", "last"});
    EXPECT_EQ(got.status, c.want_status);
    // An empty want_err marks the rows whose answer goes through unchanged. Their text must parse,
    // as the optional is dereferenced without a look.
    if (c.want_err.empty()) {
      EXPECT_EQ(got, *parse_verdict_answer(c.text));
    } else {
      // One line for the reason, then one for each of the two last lines the check said, in their
      // order. The size is checked fatally because the lines below index into err.
      ASSERT_EQ(got.err.size(), 3u);
      EXPECT_EQ(got.err[0], c.want_err);
      EXPECT_EQ(got.err[2], "krondell: the check said: last");
      EXPECT_TRUE(got.out.empty());
    }
  }
}

// Letters are given from Z downwards, skipping those in use: Z is taken, so the first folder
// without a drive gets Y and the next X. "/srv/bbs/files" lies below C:'s folder and uses up no
// letter.
TEST(VerdictDrives, MapsAFreeLetterToEachFolderNoDriveHolds) {
  // Indexed by letter minus 'A'; an empty string is a free letter.
  std::array<std::string, 26> drives{};
  drives['C' - 'A'] = "/srv/bbs";
  drives['Z' - 'A'] = "/mnt/z";
  const auto mapped = with_drives_for(drives, {"/srv/bbs/files", "/tmp/krondell-verdict-1", "/sbbs/data/dirs/up"});
  EXPECT_EQ(mapped['C' - 'A'], "/srv/bbs");
  EXPECT_EQ(mapped['Z' - 'A'], "/mnt/z");
  EXPECT_EQ(mapped['Y' - 'A'], "/tmp/krondell-verdict-1");
  EXPECT_EQ(mapped['X' - 'A'], "/sbbs/data/dirs/up");
  EXPECT_TRUE(mapped['W' - 'A'].empty());
  // The host's own map (C: the root) holds every folder already.
  std::array<std::string, 26> root{};
  // Each absolute path lies below "/", so the map must come back with nothing added.
  root['C' - 'A'] = "/";
  EXPECT_EQ(with_drives_for(root, {"/tmp/x", "/sbbs/up"}), root);
}

}  // namespace
}  // namespace krondell
