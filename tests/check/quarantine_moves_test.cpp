// Moves into quarantine that a run left unfinished: the record of them, and
// what the next run does with each state a stopped or failing run can leave,
// with the quarantine folder on the board's file system and on another.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "quarantine_moves.h"
#include "support/sha256.h"
#include "support/temp_folder.h"
#include "support/unit_support.h"

namespace krondell::test {
namespace {

// Writes moves out as journal text and reads them back, first whole and then with damaged lines
// added. Damage must cost just the damaged lines: the good moves still come back equal, and the
// bad lines are counted.
TEST(MoveJournal, AnyPathReadsBackAndDamagedLinesAreLeftOut) {
  const std::string sha(64, 'a');
  // In the odd path the literal is split after \x1a because a hex escape takes in every hex digit
  // that follows, and the f would be one of them.
  const std::vector<quarantine_move> moves = {
      {"C:\\UP\\V.ZIP", {"/b/up/V.ZIP", "/q/V.ZIP.moving", "/q/V.ZIP"}, 10, sha, move_state::moving},
      // Bytes a line, a field or a DOS text file would break on.
      {"C:\\UP\\ODD.ZIP", {"/b/up/a\tb\nc\rd%e\x1a" "f", "/q/x y.moving", "/q/x y"}, 0, sha, move_state::failed},
      {"C:\\UP\\SAID.ZIP", {"/b/up/SAID.ZIP", "/q/SAID.ZIP.moving", "/q/SAID.ZIP"}, 3, sha, move_state::unsaid},
  };
  const std::string text = format_move_journal(moves);
  // Byte 0x1A ends a text file under DOS, so a raw one in a path would hide the rest of the
  // journal from a text-mode reader.
  EXPECT_EQ(text.find('\x1a'), std::string::npos);
  // Starts at a wrong value, so the zero expected below can only come from the parser setting it.
  std::size_t unreadable = 9;
  EXPECT_EQ(parse_move_journal(text, &unreadable), moves);
  EXPECT_EQ(unreadable, 0u);

  // Four bad lines follow the good ones: a digest that is not hex, an escape %G1 that is not hex,
  // a line without fields, and 30 characters cut from a later line of the journal with no newline
  // at the end.
  const std::string damaged = text + "moving\tC:\\X\t/a\t/b\t/c\t12\tnot-a-digest\n" + "moving\tC:\\X\t%G1\t/b\t/c\t1\t" +
                              sha + "\n" + "half a line\n" + text.substr(text.find('\n') + 1, 30);
  EXPECT_EQ(parse_move_journal(damaged, &unreadable), moves);
  EXPECT_EQ(unreadable, 4u);
}

// The quarantine folder on the board's file system, or on another one
// (/dev/shm), where the move is a copy.
enum class place { same, other };

// A board with one upload, C:\UP\V.ZIP, and an empty quarantine folder. A test calls planned()
// first, then leaves files and journal as a stopped run would, then calls settle() to act as the
// next run. The files are handled directly on the host, while the settling sees them through
// run.dos.
struct move_board {
  explicit move_board(place where) {
    make_host_folders(run.drive + "/UP");
    make_host_folders(run.drive + "/BBS/SCANNED");
    if (where == place::other) {
      // A writable array, because mkdtemp puts the real name in place of the X's.
      char name[] = "/dev/shm/krondell-q.XXXXXX";
      if (mkdtemp(name) == nullptr) ADD_FAILURE() << "no folder in /dev/shm";
      other_root = name;
      quarantine = other_root + "/QUARANT";
    } else {
      quarantine = run.drive + "/QUARANT";
    }
    make_host_folders(quarantine);
    write_host_file(upload_host(), bytes);
    // The files above were made behind the back of run.dos, so listings it holds from before must
    // not be used.
    run.dos->listings().forget_all_folders();
  }
  ~move_board() {
    // Only a folder in /dev/shm needs removing here; other_root stays empty when the quarantine
    // folder lies under run.drive.
    if (!other_root.empty()) remove_host_tree(other_root);
  }
  // A copy would remove the same other_root a second time when destroyed.
  move_board(const move_board&) = delete;
  move_board& operator=(const move_board&) = delete;

  std::string upload_host() const { return run.drive + "/UP/V.ZIP"; }
  // Only plans: nothing is moved or put on record yet. The size and digest are those of the bytes
  // the constructor wrote, which is how a later change to the upload can be told.
  quarantine_move planned() {
    std::string why;
    const auto where = plan_move_into_folder(*run.dos, "C:\\UP\\V.ZIP", quarantine, why);
    EXPECT_TRUE(where) << why;
    // A failed plan has already been reported above; value_or keeps it from dereferencing an empty
    // optional.
    return quarantine_move{"C:\\UP\\V.ZIP", where.value_or(planned_move{}), bytes.size(), sha256_hex(bytes), move_state::moving};
  }
  // The lines the settling says; `log_takes` whether the sysop's log took them.
  std::vector<std::string> settle(std::vector<std::string>& recheck, bool log_takes = true) {
    // The test has changed files on the host since the last listing.
    run.dos->listings().forget_all_folders();
    std::vector<std::string> said;
    // The callback plays the sysop's log: it keeps the lines for the test and answers whether they
    // were written. If it is not called, said stays empty, which is how a run with nothing to say
    // shows.
    settle_quarantine_moves(*run.dos, journal, [&](const std::vector<std::string>& lines) {
      said = lines;
      return log_takes;
    }, recheck);
    return said;
  }
  // The host's path of the journal's file, in the folder the journal member is given as
  // C:\BBS\SCANNED.
  bool journal_left() const { return host_exists(run.drive + "/BBS/SCANNED/KRONDELL.MOV"); }

  unit_run run;
  std::string other_root;
  std::string quarantine;
  std::string bytes = "PK infected upload bytes";
  move_journal journal{"C:\\BBS\\SCANNED"};
};

// Compares device numbers, since a folder in /dev/shm shows nothing about copying if it shares the
// temp folder's file system. A stat that fails counts as no, so the tests are skipped and not
// failed.
bool other_file_system_there() {
  struct stat shm {};
  struct stat tmp {};
  return stat("/dev/shm", &shm) == 0 && stat(make_temp_folder().c_str(), &tmp) == 0 && shm.st_dev != tmp.st_dev;
}

class SettledMoves : public testing::TestWithParam<place> {};

// Each state a run can leave, and where the next run leaves the upload.
TEST_P(SettledMoves, EachStateALeftMoveCanBeInEndsWithTheUploadAtOnePlace) {
  if (GetParam() == place::other && !other_file_system_there())
    GTEST_SKIP() << "SKIPPED: /dev/shm is no other file system here: moves across file systems are not tried";
  // The upload's original must exist for on_board alone. For in_quarantine its bytes and a note
  // must also be found in the folder.
  enum class ends { in_quarantine, on_board, gone };
  struct left_case {
    const char* name;
    // Acts out what the earlier run did before it stopped. It gets the move by reference so it can
    // change the state before putting it on record.
    std::function<void(move_board&, quarantine_move&)> leave;
    ends end;
    std::string line;  // what the run says, "@" for where it went
    bool kept = false;  // still on record afterwards
    bool rechecked = false;
  };
  const left_case cases[] = {
      {"on record, nothing done", [](move_board& b, quarantine_move& m) { b.journal.put(*b.run.dos, m); },
       ends::in_quarantine, "Moved C:\\UP\\V.ZIP to @: a stopped run had found it infected and begun the move"},
      {"staged",
       [](move_board& b, quarantine_move& m) {
         b.journal.put(*b.run.dos, m);
         std::string why;
         // A fatal failure here returns from this lambda only; the case still goes on to settle.
         ASSERT_TRUE(stage_quarantine_move(m, why)) << why;
       },
       ends::in_quarantine, "Moved C:\\UP\\V.ZIP to @: a stopped run had found it infected and begun the move"},
      {"staged copy cut short",
       [](move_board& b, quarantine_move& m) {
         b.journal.put(*b.run.dos, m);
         // Five of the upload's 24 bytes under the staging name, as from a copy broken off. The
         // full bytes are expected in quarantine at the end, so the partial copy must not be taken
         // for the upload.
         write_host_file(m.where.staged, b.bytes.substr(0, 5));
       },
       ends::in_quarantine, "Moved C:\\UP\\V.ZIP to @: a stopped run had found it infected and begun the move"},
      {"copied, the original still there",
       [](move_board& b, quarantine_move& m) {
         b.journal.put(*b.run.dos, m);
         // The whole upload stands under its final name while the original is still there, so what
         // remains is to remove the original and write the note.
         write_host_file(m.where.to, b.bytes);
       },
       ends::in_quarantine, "Finished moving C:\\UP\\V.ZIP to @: a stopped run had begun it"},
      {"moved, no note yet",
       [](move_board& b, quarantine_move& m) {
         b.journal.put(*b.run.dos, m);
         write_host_file(m.where.to, b.bytes);
         // With the original gone, the matching bytes at the target are what sets this apart from
         // an upload that left the board.
         std::remove(m.where.from.c_str());
       },
       ends::in_quarantine, "Finished moving C:\\UP\\V.ZIP to @: a stopped run had begun it"},
      {"failed before, the folder takes it now",
       [](move_board& b, quarantine_move& m) {
         // The recorded state picks the wording: a failed move is reported as one an earlier run
         // could not make.
         m.state = move_state::failed;
         b.journal.put(*b.run.dos, m);
       },
       ends::in_quarantine, "Moved C:\\UP\\V.ZIP to @, which an earlier run could not move"},
      {"moved, the sysop's log not written then",
       [](move_board& b, quarantine_move& m) {
         m.state = move_state::unsaid;
         b.journal.put(*b.run.dos, m);
         write_host_file(m.where.to, b.bytes);
         // Copy, note and removal are all done here, so only the log line is still owed.
         write_host_file(m.where.to + ".txt", "the note");
         std::remove(m.where.from.c_str());
       },
       ends::in_quarantine, "Moved C:\\UP\\V.ZIP to @: found infected by a run that could not write this log"},
      {"failed before, the folder still missing",
       [](move_board& b, quarantine_move& m) {
         m.state = move_state::failed;
         // The folder goes after the plan was made, so the recorded target has nowhere to land.
         // The upload stays where it is and the move stays on record for another try.
         remove_host_tree(b.quarantine);
         b.journal.put(*b.run.dos, m);
       },
       ends::on_board, "C:\\UP\\V.ZIP is still NOT moved: # is not a folder", true},
      {"its name taken in the folder meanwhile",
       [](move_board& b, quarantine_move& m) {
         b.journal.put(*b.run.dos, m);
         // These bytes are not the recorded upload's, so they are no finished copy. The move takes
         // the next name, V.ZIP.1.
         write_host_file(m.where.to, "another upload of that name");
       },
       ends::in_quarantine, "Moved C:\\UP\\V.ZIP to @.1: a stopped run had found it infected and begun the move"},
      {"changed since it was found",
       [](move_board& b, quarantine_move& m) {
         b.journal.put(*b.run.dos, m);
         // Nine bytes where 24 were recorded: the verdict no longer fits this file, so it goes to
         // recheck and not to quarantine.
         write_host_file(b.upload_host(), "new bytes");
       },
       ends::on_board, "C:\\UP\\V.ZIP changed after it was found infected: it is checked again", false, true},
      {"gone from the board",
       [](move_board& b, quarantine_move& m) {
         b.journal.put(*b.run.dos, m);
         // Neither the original nor a copy in quarantine is left, so the record is dropped with a
         // line saying so.
         std::remove(b.upload_host().c_str());
       },
       ends::gone, "C:\\UP\\V.ZIP, found infected, is no longer on the board: nothing was moved"},
  };
  for (const left_case& c : cases) {
    SCOPED_TRACE(c.name);
    move_board b(GetParam());
    quarantine_move move = b.planned();
    c.leave(b, move);
    std::vector<std::string> recheck;
    const std::vector<std::string> lines = b.settle(recheck);
    std::string line = c.line;
    // For the row with the taken name, "@.1" becomes the folder's path followed by /V.ZIP.1.
    if (const auto at = line.find('@'); at != std::string::npos) line.replace(at, 1, b.quarantine + "/V.ZIP");
    if (const auto at = line.find('#'); at != std::string::npos) line.replace(at, 1, b.quarantine);
    EXPECT_EQ(lines, std::vector<std::string>{line});
    EXPECT_EQ(b.journal_left(), c.kept);
    EXPECT_EQ(recheck, c.rechecked ? std::vector<std::string>{"C:\\UP\\V.ZIP"} : std::vector<std::string>{});
    const bool on_board = host_exists(b.upload_host());
    EXPECT_EQ(on_board, c.end == ends::on_board);
    if (c.end == ends::in_quarantine) {
      // Cuts the target out of the expected line, from the quarantine folder's path up to the next
      // colon or comma. The search starts at that path because the colon of C:\UP comes earlier in
      // the line. This way the row that ends at V.ZIP.1 is checked at its own name.
      const std::string to = line.substr(line.find(b.quarantine), line.find_first_of(":,", line.find(b.quarantine)) -
                                                                       line.find(b.quarantine));
      EXPECT_EQ(read_host_file(to), b.bytes);
      EXPECT_TRUE(host_exists(to + ".txt")) << "a note beside it";
    }
    // The row that removes the folder has nothing to list. Elsewhere no staged file may be left
    // behind, not even the one cut short.
    if (host_is_folder(b.quarantine)) {
      for (const std::string& name : host_names(b.quarantine)) EXPECT_EQ(name.find(".moving"), std::string::npos) << name;
    }
    // Settled once, it is settled: the next run has nothing to say.
    if (!c.kept) {
      std::vector<std::string> again;
      EXPECT_TRUE(b.settle(again).empty());
    }
  }
}

// A move the sysop's log could not say stays on record, as unsaid, until
// a run's lines get into the log.
TEST_P(SettledMoves, AMoveLeavesTheRecordOnlyOnceTheLogHasSaidIt) {
  if (GetParam() == place::other && !other_file_system_there())
    GTEST_SKIP() << "SKIPPED: /dev/shm is no other file system here: moves across file systems are not tried";
  move_board b(GetParam());
  quarantine_move move = b.planned();
  b.journal.put(*b.run.dos, move);
  std::vector<std::string> recheck;
  // The log refuses the line, but the move itself is carried out, as the missing original shows
  // next.
  ASSERT_EQ(b.settle(recheck, false).size(), 1u);
  EXPECT_FALSE(host_exists(b.upload_host()));
  const std::vector<quarantine_move> left = b.journal.load(*b.run.dos);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].state, move_state::unsaid);
  EXPECT_EQ(b.settle(recheck, false).size(), 1u) << "said again while the log takes nothing";
  // The line now follows from the unsaid state and not from the stopped move, hence its other
  // wording. Once the log takes it, the record goes.
  const std::vector<std::string> said = b.settle(recheck, true);
  EXPECT_EQ(said, std::vector<std::string>{"Moved C:\\UP\\V.ZIP to " + b.quarantine +
                                           "/V.ZIP: found infected by a run that could not write this log"});
  EXPECT_FALSE(b.journal_left());
}

// Runs both tests for each place. The names replace the default numbers in the test names, where
// only letters, digits and underscores are allowed.
INSTANTIATE_TEST_SUITE_P(Places, SettledMoves, testing::Values(place::same, place::other),
                         [](const testing::TestParamInfo<place>& param) {
                           return param.param == place::same ? std::string("SameFileSystem")
                                                            : std::string("OtherFileSystem");
                         });

}  // namespace
}  // namespace krondell::test
