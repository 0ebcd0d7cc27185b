// Programs that hold ARJ's two header id bytes by chance, as one program in
// a few hundred does: for telling an ARJ self-extractor from any program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace krondell::test {

/// `size` bytes of a program: "MZ", random bytes (the same for the same
/// seed), and every thousand bytes or so a decoy: 0x60 0xEA and a plausible
/// header size (30 to 2580), with no header whose CRC-32 matches behind it.
/// Decoys stand only where a whole header of that size would fit.
std::string program_with_arj_decoys(std::uint32_t seed, std::size_t size);

}  // namespace krondell::test
