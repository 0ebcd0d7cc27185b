// CP/M-era Squeezed files (SQ.COM; .?Q? names such as README.DQC): the one
// file in them decoded by ARC's unsqueeze (the same Huffman codes and
// run-length stage as ARC's method 4) under its original name, its
// checksum (the 16-bit sum of its bytes) checked.
#pragma once

#include <cstdio>

#include "unpack_dest.h"

namespace krondell {

void unpack_squeezed(unpack_dest& dest, std::FILE* file);

}  // namespace krondell
