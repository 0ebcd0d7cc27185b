/*
 * Fills a buffer with seeded pseudo-random bytes, then overwrites its start and scattered spots at
 * equal length, so the result keeps exactly the size asked for.
 */
#include "support/arj_decoys.h"

#include <algorithm>

namespace krondell::test {

std::string program_with_arj_decoys(std::uint32_t seed, std::size_t size) {
  std::uint32_t state = seed * 2654435761U + 1;
  const auto next = [&state] {
    state = state * 1103515245U + 12345U;
    return static_cast<unsigned char>(state >> 16);
  };
  std::string program(size, '\0');
  std::generate(program.begin(), program.end(), [&next] { return static_cast<char>(next()); });
  program.replace(0, std::min<std::size_t>(2, size), std::string("MZ").substr(0, size));
  constexpr std::size_t id_size_and_crc = 8;
  for (std::size_t at = 64;; at += 1000 + next()) {
    // A draw of 255 gives 2580, stored low byte first as 0x14 0x0A; the first header that would
    // not fit ends the loop.
    const std::size_t header_size = 30 + std::size_t{next()} * 10;
    if (at + header_size + id_size_and_crc > size) break;
    const char decoy[] = {'\x60', '\xEA', static_cast<char>(header_size & 0xFF), static_cast<char>(header_size >> 8)};
    program.replace(at, sizeof decoy, decoy, sizeof decoy);
  }
  return program;
}

}  // namespace krondell::test
