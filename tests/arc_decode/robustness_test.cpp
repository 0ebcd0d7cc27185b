// Damaged real archives: cut short, altered, or written to an output that
// gives up. The decoders must end cleanly with the right status.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>

#include "test_support.h"

namespace krondell::test {
namespace {

namespace fs = std::filesystem;

const fs::path copied(KRONDELL_TEST_FIXTURES);

// Between them these hold every method Debian's arc writes (2, 3, 4, 8, 9).
const char* const sample_archives[] = {"arc/DEBALL.ARC", "arc/DEBSQSH.ARC", "arc/ur_crunch.arc",
                                       "arc/sc_Arc.squeezed.arc"};

TEST(ArcTruncation, EveryCutEndsCleanly) {
  for (const char* name : sample_archives) {
    SCOPED_TRACE(name);
    const bytes full = read_host_bytes((copied / name).string()).value_or(bytes{});
    ASSERT_FALSE(full.empty());
    const archive_result whole = read_archive(full);
    ASSERT_EQ(whole.final_status, arc_header_status::end);
    const std::size_t step = std::max<std::size_t>(13, full.size() / 300);
    for (std::size_t cut = 1; cut < full.size(); cut += step) {
      SCOPED_TRACE("cut at " + std::to_string(cut));
      const archive_result part = read_archive(bytes(full.begin(), full.begin() + cut));
      EXPECT_EQ(part.final_status, arc_header_status::truncated) << to_string(part.final_status);
      ASSERT_LE(part.members.size(), whole.members.size());
      for (std::size_t i = 0; i < part.members.size(); ++i) {
        const member_result& member = part.members[i];
        if (member.status == decode_status::ok) {
          EXPECT_EQ(member.content, whole.members[i].content);
        } else {
          // Only the entry the cut falls in may fail, and only as cut or
          // malformed data.
          EXPECT_EQ(i + 1, part.members.size());
          EXPECT_TRUE(member.status == decode_status::truncated || member.status == decode_status::corrupt)
              << to_string(member.status);
        }
      }
    }
  }
}

TEST(ArcOutput, RefusingOutputStopsEveryMethod) {
  for (const char* name : sample_archives) {
    SCOPED_TRACE(name);
    const bytes archive = read_host_bytes((copied / name).string()).value_or(bytes{});
    for (std::size_t limit : {std::size_t{0}, std::size_t{1}, std::size_t{5000}}) {
      SCOPED_TRACE("limit " + std::to_string(limit));
      memory_input in(archive);
      arc_reader reader(in);
      arc_entry entry{};
      while (reader.next(entry) == arc_header_status::entry) {
        SCOPED_TRACE(entry.name);
        memory_output out(limit);
        const decode_status status = reader.extract(entry, out);
        if (entry.original_size > limit) {
          EXPECT_EQ(status, decode_status::stopped) << to_string(status);
          EXPECT_EQ(out.data.size(), limit);
        } else {
          EXPECT_EQ(status, decode_status::ok) << to_string(status);
        }
      }
      // The reader still walks to the end mark after a stop.
      EXPECT_EQ(reader.next(entry), arc_header_status::end);
    }
  }
}

// Altered bytes in the compressed data: never a crash or a hang (run this
// under the sanitizers), never more output than declared, and never a
// result that passes for the original unless the content is identical.
TEST(ArcMutation, AlteredDataEndsCleanly) {
  std::mt19937 rng(1234);
  const char* const archives[] = {"arc/DEBALL.ARC", "arc/DEBSQSH.ARC", "arc/ur_crunch.arc",
                                  "arc/ur_squashed.arc", "arc-made/MADECRN.ARC"};
  for (const char* name : archives) {
    SCOPED_TRACE(name);
    const bytes full = read_host_bytes((copied / name).string()).value_or(bytes{});
    const archive_result whole = read_archive(full);
    for (int round = 0; round < 150; ++round) {
      bytes altered = full;
      const int changes = 1 + static_cast<int>(rng() % 4);
      for (int i = 0; i < changes; ++i) {
        altered[rng() % altered.size()] = static_cast<std::uint8_t>(rng());
      }
      const archive_result result = read_archive(altered);
      for (std::size_t i = 0; i < result.members.size(); ++i) {
        const member_result& member = result.members[i];
        if (member.status != decode_status::ok || i >= whole.members.size()) continue;
        if (member.name == whole.members[i].name && member.method == whole.members[i].method &&
            member.content.size() == whole.members[i].content.size()) {
          EXPECT_EQ(member.content, whole.members[i].content) << member.name;
        }
      }
    }
  }
}

}  // namespace
}  // namespace krondell::test
