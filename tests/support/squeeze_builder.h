// CP/M-era Squeezed files (SQ.COM's format) made in the tests: magic
// 0x76 0xFF, the 16-bit sum of the original bytes, the original name and
// its NUL, then the Huffman tree and the codes of the bytes after ARC's
// run-length stage (0x90 n), ending in the end code (256). The tree here is
// balanced over the symbols used, not SQ's own, which only changes how
// short the codes are: any reader of the format reads it.
#pragma once

#include <string>
#include <string_view>

namespace krondell::test {

/// The squeezed form of `data` stored under `name`. Runs of four or more
/// equal bytes go through the run-length stage, as SQ wrote them.
std::string squeezed(std::string_view name, std::string_view data);

/// The 16-bit sum of the bytes, as the header keeps it.
unsigned squeeze_checksum(std::string_view data);

}  // namespace krondell::test
