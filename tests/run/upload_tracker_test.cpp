// When the watch takes an upload for complete: the changes a folder watch
// reports and the stamps a file shows, over a clock the test moves.
#include <gtest/gtest.h>

#include <map>

#include "upload_tracker.h"

namespace krondell {
namespace {

// Files by path with the stamps they show now, and which a writer holds.
struct fake_files {
  std::map<std::string, file_identity> stamps;
  std::map<std::string, bool> held;

  void write(const std::string& path) { stamps[path].modified_ns += 1; }
  upload_tracker::stamp_reader reader() {
    return [this](const std::string& path) -> std::optional<file_identity> {
      const auto found = stamps.find(path);
      if (found == stamps.end()) return std::nullopt;
      return found->second;
    };
  }
  upload_tracker::writer_probe probe() {
    return [this](const std::string& path) { return held[path]; };
  }
};

folder_change change(folder_change::kind what, const std::string& name) {
  return {what, "/up", name};
}

// Each step: a change (or none), writes, then a look at the given time.
struct step {
  std::int64_t at_ms;
  std::optional<folder_change> change;
  std::vector<std::string> written;  // files whose stamps move at this step
  std::vector<std::string> complete;
};

void run_steps(upload_tracker& tracker, fake_files& files, const std::vector<step>& steps) {
  for (const step& s : steps) {
    SCOPED_TRACE(s.at_ms);
    for (const std::string& path : s.written) files.write(path);
    if (s.change) tracker.note(*s.change, s.at_ms);
    EXPECT_EQ(tracker.take_complete(s.at_ms, files.reader(), files.probe()), s.complete);
  }
}

using kind = folder_change::kind;

TEST(UploadTracker, AFileWrittenToIsCompleteOnlyOnceClosedAndSettled) {
  upload_tracker tracker({300, true});
  fake_files files;
  files.stamps["/up/a.zip"] = {};
  run_steps(tracker, files,
            {
                {0, change(kind::created, "a.zip"), {}, {}},
                {100, change(kind::written, "a.zip"), {"/up/a.zip"}, {}},
                // The writer pauses far past the settle time: still not complete.
                {5000, std::nullopt, {}, {}},
                {5100, change(kind::closed, "a.zip"), {"/up/a.zip"}, {}},
                {5200, std::nullopt, {}, {}},
                {5350, std::nullopt, {}, {}},
                {5400, std::nullopt, {}, {"/up/a.zip"}},
                {9000, std::nullopt, {}, {}},  // once
            });
}

TEST(UploadTracker, StampsThatMoveStartTheSettlingAgain) {
  upload_tracker tracker({300, true});
  fake_files files;
  files.stamps["/up/b.zip"] = {};
  run_steps(tracker, files,
            {
                {0, change(kind::arrived, "b.zip"), {}, {}},
                {200, std::nullopt, {"/up/b.zip"}, {}},  // seen first here
                {400, std::nullopt, {"/up/b.zip"}, {}},  // moved again
                {650, std::nullopt, {}, {}},
                {700, std::nullopt, {}, {"/up/b.zip"}},
            });
}

TEST(UploadTracker, WithoutClosesAWriteOnlyStartsTheSettlingAgainAndAWriterHoldsIt) {
  upload_tracker tracker({300, false});
  fake_files files;
  files.stamps["/up/c.zip"] = {};
  files.held["/up/c.zip"] = true;
  run_steps(tracker, files,
            {
                {0, change(kind::created, "c.zip"), {}, {}},
                {100, change(kind::written, "c.zip"), {"/up/c.zip"}, {}},
                {500, std::nullopt, {}, {}},
                {900, std::nullopt, {}, {}},  // settled, but held open
            });
  files.held["/up/c.zip"] = false;
  run_steps(tracker, files, {{1100, std::nullopt, {}, {}}, {1250, std::nullopt, {}, {"/up/c.zip"}}});
}

TEST(UploadTracker, FoundFilesSettleAndComeInTheirOrderGoneOnesLeave) {
  upload_tracker tracker({300, true});
  fake_files files;
  for (const char* name : {"/up/1.zip", "/up/2.zip", "/up/3.zip"}) files.stamps[name] = {};
  tracker.found("/up/2.zip", 0);
  tracker.found("/up/1.zip", 0);
  tracker.found("/up/3.zip", 0);
  tracker.found("/up/2.zip", 100);  // known already: its turn stays
  files.stamps.erase("/up/3.zip");
  EXPECT_TRUE(tracker.take_complete(0, files.reader(), files.probe()).empty());
  EXPECT_EQ(tracker.waiting(), 2u);
  EXPECT_EQ(tracker.due_in(100), 200);
  EXPECT_EQ(tracker.take_complete(300, files.reader(), files.probe()),
            (std::vector<std::string>{"/up/2.zip", "/up/1.zip"}));
  EXPECT_EQ(tracker.waiting(), 0u);
  EXPECT_FALSE(tracker.due_in(300));
}

TEST(UploadTracker, ARemovedFileLeavesAndOnlyWritersMeanNothingIsDue) {
  upload_tracker tracker({300, true});
  fake_files files;
  files.stamps["/up/d.zip"] = {};
  tracker.note(change(kind::created, "d.zip"), 0);
  EXPECT_FALSE(tracker.due_in(0));  // a writer: its close is waited for, not a time
  tracker.note(change(kind::removed, "d.zip"), 10);
  EXPECT_EQ(tracker.waiting(), 0u);
  tracker.note(change(kind::lost, ""), 20);
  tracker.note({kind::folder_gone, "/up", ""}, 20);
  EXPECT_EQ(tracker.waiting(), 0u);
}

}  // namespace
}  // namespace krondell
