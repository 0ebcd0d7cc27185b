// The next-file search's index of the log against the search rule read step
// by step, the way the log was always read: 79-character pieces, line by
// line from the start, for each candidate anew.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "logged_files.h"
#include "dos_probes.h"
#include "scanned_log.h"
#include "text_file.h"
#include "support/unit_support.h"

namespace krondell::test {
namespace {

// The pieces fgets(buffer, 80) returns, each cut at its newline.
std::vector<std::string> read_pieces(const std::string& text) {
  std::vector<std::string> pieces;
  std::size_t at = 0;
  while (at < text.size()) {
    std::string piece;
    while (at < text.size() && piece.size() < 79) {
      const char ch = text[at++];
      if (ch == '\n') break;
      piece.push_back(ch);
    }
    pieces.push_back(piece);
  }
  return pieces;
}

bool logged_step_by_step(const std::vector<std::string>& pieces, std::string_view dir, std::string_view candidate) {
  bool in_group = false;
  int not_logged = 1;
  for (const std::string& piece : pieces) {
    if (in_directory(piece, dir)) {
      in_group = true;
      not_logged = candidate != piece ? 1 : 0;
    } else if (in_group) {
      break;
    }
    if (not_logged == 0) break;
  }
  return not_logged == 0;
}

struct random_board {
  std::vector<std::string> dirs;
  std::vector<std::string> lines;  // without their newlines
};

const std::vector<std::string> dir_pool = {
    "C:\\A", "C:\\A\\NEW", "C:\\B", "C:\\UP.NEW", "D:\\FILES",
    "C:\\" + std::string(60, 'L'),            // its lines run to 79 characters and more
    "C:\\" + std::string(72, 'M') + "\\SUB",  // the same
};
const std::vector<std::string> name_pool = {"1.ZIP", "2.ZIP", "GAME.ZIP", "TOOL.COM", "LONGNAME.EXE", "X"};

random_board make_board(std::mt19937& random) {
  auto pick = [&random](std::size_t count) { return std::uniform_int_distribution<std::size_t>(0, count - 1)(random); };
  random_board board;
  const std::size_t dir_count = 1 + pick(6);
  for (std::size_t i = 0; i < dir_count; ++i) {
    // Duplicates come from the small pool; nested ones from its first two.
    board.dirs.push_back(dir_pool[pick(dir_pool.size())]);
  }
  const std::size_t line_count = pick(25);
  for (std::size_t i = 0; i < line_count; ++i) {
    const std::size_t shape = pick(10);
    const std::string dir = pick(4) == 0 ? dir_pool[pick(dir_pool.size())] : board.dirs[pick(board.dirs.size())];
    const std::string name = name_pool[pick(name_pool.size())];
    if (shape == 0) {
      board.lines.emplace_back();
    } else if (shape == 1) {
      board.lines.push_back(dir + "\\SUB\\" + name);
    } else if (shape == 2) {
      // A long line whose second piece reads as a line of a watched folder.
      board.lines.push_back(std::string(79, 'Z') + dir + "\\" + name);
    } else if (shape == 3) {
      board.lines.push_back(dir + "\\" + name + std::string(80, 'Q'));
    } else {
      board.lines.push_back(dir + "\\" + name);
    }
  }
  return board;
}

TEST(LoggedFiles, SameAnswersAsTheStepByStepSearch) {
  unit_run run;
  const std::string log_path = run.drive + "/KRONDELL.001";
  std::mt19937 random(20240611u);
  std::size_t compared = 0;
  std::size_t found = 0;
  for (int round = 0; round < 3000; ++round) {
    const random_board board = make_board(random);
    std::string text;
    for (const std::string& line : board.lines) text += line + "\n";
    std::string on_disk;
    for (const std::string& line : board.lines) on_disk += line + (random() % 3 == 0 ? "\r\n" : "\n");
    write_host_file(log_path, on_disk);

    auto log = text_file::open_host(log_path, "r");
    ASSERT_NE(log, nullptr);
    const std::string log_text = read_rest(*log);
    const logged_files index(board.dirs, lines_of_text(log_text));
    log->close();

    const std::vector<std::string> pieces = read_pieces(text);
    for (std::size_t d = 0; d < board.dirs.size(); ++d) {
      std::vector<std::string> candidates = pieces;
      for (const std::string& name : name_pool) candidates.push_back(board.dirs[d] + "\\" + name);
      for (const std::string& candidate : candidates) {
        const bool expected = logged_step_by_step(pieces, board.dirs[d], candidate);
        if (index.logged(d, candidate) != expected) {
          std::string shown;
          for (const std::string& dir : board.dirs) shown += "dir " + dir + "\n";
          ADD_FAILURE() << "round " << round << ", dir " << d << ", candidate " << candidate << "\n" << shown << text;
          return;
        }
        ++compared;
        found += expected ? 1 : 0;
      }
    }
  }
  // The rounds must reach both answers, or they show nothing.
  EXPECT_GT(found, compared / 50);
  EXPECT_LT(found, compared - compared / 50);
}

}  // namespace
}  // namespace krondell::test
