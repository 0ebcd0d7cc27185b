// A walk over a cabinet's directory (CFHEADER, its folder entries and its
// file entries): the members it lists and their sizes, for telling whether
// a reader unpacked every one. It reads the directory only, each field
// bounded, and never trusts an offset or a count to be within the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "rar_scan.h"  // random_source

namespace krondell {

struct cab_member {
  std::string name;  // as stored, cut at cab_name_max bytes
  std::uint64_t size = 0;
  std::uint16_t folder = 0;  // its folder's index, or 0xFFFD..0xFFFF (continued from or to another cabinet)
};

struct cab_scan_result {
  bool cab = false;      // a cabinet's signature at the start
  bool damaged = false;  // a field cut short or out of the file
  bool spanned = false;  // a member continued from or to another cabinet
  std::vector<std::uint16_t>
      folder_methods;  // each folder's typeCompress field, low 4 bits (0 none, 1 MSZIP, 2 Quantum, 3 LZX)
  std::vector<cab_member> members;
};

inline constexpr std::size_t cab_name_max = 1024;

/// Walks the directory of the cabinet starting at `start` of the source.
cab_scan_result scan_cab_directory(random_source& source, std::uint64_t start = 0);

}  // namespace krondell
