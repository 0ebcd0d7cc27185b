// Whether a process a test knows only by its id (one a program under test
// started, reaped by someone else or by no one) has ended.
#pragma once

#include <cstdint>
#include <string>

namespace krondell::test {

/// Whether the process of `id` has ended (a zombie has) or ends within
/// `limit_ms`: the wait is for its end through a pidfd, not a poll, so a
/// process that ended comes back at once. The limit only keeps a test that
/// fails from waiting on for ever.
bool process_ends_within(std::int64_t id, int limit_ms);

/// The number a file holds as text (a pid a script wrote); 0 when none.
std::int64_t number_in_file(const std::string& path);

}  // namespace krondell::test
